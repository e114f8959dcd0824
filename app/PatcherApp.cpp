/*
 * Runs start-up in a fixed order: the crash handler goes in before the window runs, and the
 * window's result becomes the exit code.
 */
#include "app/PatcherApp.h"

#include "app/CommandLine.h"
#include "app/CrashDump.h"
#include "app/PatcherWindow.h"

namespace orv {

CPatcherApp theApp;

bool CPatcherApp::InitInstance(const std::string& commandLine, const std::vector<std::string>& arguments) {
    DumpType = DumpWithFullMemory;
    InstallCrashHandler();  // before anything else
    exitCode_ = RunPatcherWindow(ParseUnattendedOptions(arguments), WantsInformationMode(commandLine));
    return false;
}

}  // namespace orv
