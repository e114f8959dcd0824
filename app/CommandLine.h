#pragma once
// The process's whole command line, and the one switch the patcher knows.

#include <string>

namespace orv {

// The arguments joined by single blanks, the program path first, in the internal form
// (an argument without a code page 936 form is kept as its bytes).
std::string JoinCommandLine(int argc, const char* const* argv);

// True when "/information" occurs anywhere in the line: case-sensitive, character-aware.
bool WantsInformationMode(const std::string& commandLine);

}  // namespace orv
