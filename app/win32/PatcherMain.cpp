// The Windows patcher stub: the whole program, without a package. A patcher is this file with
// its string resource 129 filled and a package appended.
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/PatcherApp.h"
#include "platform/win32/WideText.h"

namespace {

// The whole command line as the system reports it, in the internal form, for the information
// switch.
std::string WholeCommandLine() {
    return orv::WideToCp936OrQuestionMarks(GetCommandLineW());
}

// The arguments as the system splits them, in the host form (UTF-8). An argument that is not
// valid UTF-16 stays empty and so asks for nothing.
std::vector<std::string> Arguments() {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return arguments;
    for (int i = 0; i < count; ++i) {
        std::string argument;
        if (!orv::WideToUtf8(wide[i], argument)) argument.clear();
        arguments.push_back(argument);
    }
    LocalFree(wide);
    return arguments;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // First of all: a DLL loaded from now on comes from the system folder only, never from the
    // folder the patcher was started from (a downloads folder may hold anything).
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    orv::theApp.InitInstance(WholeCommandLine(), Arguments());
    return orv::theApp.ExitCode();
}
