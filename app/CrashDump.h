#pragma once
// Crash dumps: when a thread of the patcher faults, a dump of the whole process is written to
// a file named after the program, its build tag, the faulting address and the local time, and
// the process ends. The handler is installed first thing at start-up and cannot be replaced.
//
// The dump goes into a folder that is the patcher's: its own folder, or, when no file can be made
// there, the user's temporary folder. Never the working directory, which for a patcher started
// by a service or a scheduler is the system's own folder. The file is always made new: a file
// or link already at the name is never written through.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace orv {

// What a dump holds. Only full memory is written.
enum DumpKind : int32_t { DumpWithFullMemory = 2 };

// Where dump files go: prefixed to every name; empty means the patcher's own folder.
extern const char DumpDirectory[];
extern DumpKind DumpType;

// "VER0.873.12211": the build tag in every dump file name.
std::string MakeVersionTag();

// The dump file name in two steps: "%s%s%s-%x" (directory, program name without directory and
// extension, build tag, faulting address), then "%s%d-%02d-%02d-%02d-%02d.dmp" with the local
// time. prefix is the first three parts. Writes into out; false when it does not fit.
// Safe to call after a crash: no allocation.
bool FormatDumpFileName(char* out, size_t size, const char* prefix, uintptr_t faultAddress,
                        const std::tm& localTime);

// The program's name as dump files carry it: the file name without directory and extension.
std::string ProgramNameOf(const std::string& executablePath);

// The folder dumps go to first: DumpDirectory, or when that is empty the folder that holds the
// executable (ending in '\'; empty for a bare name).
std::string DumpFolderOf(const std::string& executablePath);

// What every dump file name in folder (ending in '\', or empty) starts with: the folder, the
// program's name and the build tag. The prefix argument of FormatDumpFileName.
std::string DumpNamePrefix(const std::string& folder, const std::string& executablePath);

// How long a faulting thread waits for the dump thread before it ends the process, dump or
// not: 200 seconds. Only one dump is ever begun; a second beside one that is stuck would be stuck
// too, and a run that nobody watches must end. The crash probe of the tests waits less.
extern uint32_t WaitForDumpMs;

// Installs the handler; see the platform's CrashHandler for how.
void InstallCrashHandler();

// The window's run asks for the "DUMP DIR" message box when it starts. Without it (an unattended
// run, the console) the same text goes to standard error: nobody would be there to close a box.
void EnableDumpDirBox();

}  // namespace orv
