#pragma once
// The host seam that tells which other programs hold files the update is about to replace or
// delete. On Windows a program that has a file open without sharing its deletion, or has it
// loaded as a program or library, makes every rename over it and its deletion fail; the player
// is asked to close such programs before anything is written. POSIX never refuses a rename or an
// unlink for a file that is open.

#include <string>
#include <vector>

namespace orv {

struct ProgramUsingFiles {
    unsigned long processId = 0;
    std::string name;  // as the system shows it to the player, in the internal form
    // It started this program, directly or through others, and may be waiting for it to end (a
    // launcher of the client): it cannot be asked to close first.
    bool startedThisProgram = false;
};

// The programs other than this one that hold any of the files at paths, each once. Empty where
// the host cannot tell, or where nothing holds them.
std::vector<ProgramUsingFiles> ProgramsUsingFiles(const std::vector<std::string>& paths);

}  // namespace orv
