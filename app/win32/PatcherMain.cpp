// The Windows patcher stub: the whole program, without a package. A patcher is this file with
// its string resource 129 filled and a package appended.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/CrashDump.h"
#include "app/PatcherApp.h"
#include "platform/win32/WideText.h"

namespace {

// The whole command line as the system reports it, in the internal form, for the information
// switch.
std::string WholeCommandLine() {
    return orv::WideToCp936OrQuestionMarks(GetCommandLineW());
}

// The arguments as the run-time library split them before the program started (the usual C
// rules of quotes and backslashes), in the host form (UTF-8). Not the shell's splitter: loading
// the shell would load the window's DLLs into an unattended run. An argument that is not valid
// UTF-16 stays empty and so asks for nothing.
std::vector<std::string> Arguments() {
    std::vector<std::string> arguments;
    if (__wargv == nullptr) return arguments;
    for (int i = 0; i < __argc; ++i) {
        std::string argument;
        if (!orv::WideToUtf8(__wargv[i], argument)) argument.clear();
        arguments.push_back(argument);
    }
    return arguments;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // First of all: a DLL loaded from now on comes from the system folder only, never from the
    // folder the patcher was started from (a downloads folder may hold anything).
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    orv::InstallCrashHandler();
    orv::theApp.InitInstance(WholeCommandLine(), Arguments());
    return orv::theApp.ExitCode();
}
