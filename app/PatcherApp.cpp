#include "app/PatcherApp.h"

#include "app/CommandLine.h"
#include "app/CrashDump.h"
#include "app/posix/ConsoleDialog.h"

namespace orv {

CPatcherApp theApp;

bool CPatcherApp::InitInstance(int argc, const char* const* argv) {
    DumpType = DumpWithFullMemory;
    InstallCrashHandler();  // before anything else
    // The framework's own initialisation and its settings key have no counterpart here.
    ConsoleDialog window(ParseConsoleOptions(argc, argv));
    if (WantsInformationMode(JoinCommandLine(argc, argv))) window.dialog().SetInformationMode(true);
    exitCode_ = window.DoModal();
    return false;
}

}  // namespace orv
