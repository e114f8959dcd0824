// The patcher stub: the whole program, without a package. A patcher is this file with its
// offset slot filled and a package appended.
#include "app/CommandLine.h"
#include "app/PatcherApp.h"

int main(int argc, char** argv) {
    orv::theApp.InitInstance(orv::JoinCommandLine(argc, argv), std::vector<std::string>(argv, argv + argc));
    return orv::theApp.ExitCode();
}
