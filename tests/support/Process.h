#pragma once
// Runs a program of the project the way a user or a script would, for end-to-end tests.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orv::test {

struct ProgramRun {
    int status = 0;      // as waitpid reports it
    std::string output;  // standard output and standard error together

    // The exit status, or 128 + the signal that ended the program, as a shell reports it.
    int ExitCode() const;
};

// Runs argv (argv[0] a path) with standard input from /dev/null, in workDir when given, and
// kills it with SIGKILL once killAfter has passed when given and it still runs.
ProgramRun RunProgram(const std::vector<std::string>& argv, const std::string& workDir = "",
                      std::optional<std::chrono::milliseconds> killAfter = {});

}  // namespace orv::test
