#pragma once
// Text for people at a console, or for the program that reads a redirected output.

#include <cstdio>
#include <string>

namespace orv {

// Writes UTF-8 text to standard output or standard error. A Windows console shows it in its own
// code page (the OEM code page of the system's language, 437 on an English system), which would
// garble every name outside ASCII: there the text goes to the console as UTF-16. Anywhere else
// (a terminal on POSIX, a file or pipe on either host) the bytes go out as they are.
void WriteConsoleText(std::FILE* stream, const std::string& utf8);

}  // namespace orv
