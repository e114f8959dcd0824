#pragma once
// The process's whole command line, the one switch the patcher knows, and the options of a
// run without a user.

#include <optional>
#include <string>
#include <vector>

namespace orv {

// The arguments joined by single blanks, the program path first, in the internal form
// (an argument without a code page 936 form is kept as its bytes).
std::string JoinCommandLine(int argc, const char* const* argv);

// True when "/information" occurs anywhere in the line: case-sensitive, character-aware.
bool WantsInformationMode(const std::string& commandLine);

// What a run without a user asks for: --dir=PATH sets the path field as Browse would,
// --install presses Install, and Finish when the update is over.
struct UnattendedOptions {
    std::optional<std::string> dir;  // host form
    bool install = false;
};

// arguments: the process's arguments in the host form, the program first.
UnattendedOptions ParseUnattendedOptions(const std::vector<std::string>& arguments);

}  // namespace orv
