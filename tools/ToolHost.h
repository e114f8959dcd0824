#pragma once
// What mkpatch needs of its host beyond files: where it lies, a scratch folder, and running a
// patcher unattended. Host paths are UTF-8 on every host.

#include <cstdio>
#include <string>

namespace orv {

// The stub mkpatch takes when none is given: the patcher program beside mkpatch itself
// (`patcher` on POSIX, `patcher.exe` on Windows). Empty when mkpatch cannot tell where it lies.
std::string DefaultStubPath();

// The extension of the patchers this host runs (".run" or ".exe"): --verify runs only those.
const char* HostPatcherExtension();

// True when standard error is a terminal, where progress may redraw its line.
bool ErrorOutputIsTerminal();

// A new, empty folder below the system's temporary folder; false when none can be made.
bool MakeScratchFolder(std::string& path);

// Runs the patcher with --dir=CLIENT --install, standard input empty and its output (standard
// output and error) into outputFile. Gives its exit status, or -1 with why in `error` when it
// could not be run or did not exit.
int RunPatcherUnattended(const std::string& patcher, const std::string& clientDir, const std::string& outputFile,
                         std::string& error);

}  // namespace orv
