#pragma once
// mkpatch's whole run, for the host's entry point: arguments (after the program name) as UTF-8,
// gives the exit status.

#include <string>
#include <vector>

namespace orv {

int RunMkPatch(const std::vector<std::string>& args);

}  // namespace orv
