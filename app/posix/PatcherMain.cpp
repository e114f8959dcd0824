// The patcher stub: the whole program, without a package. A patcher is this file with its
// offset slot filled and a package appended.
#include <cstdio>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/PatcherApp.h"
#include "platform/posix/HandleTable.h"

namespace {

// What --help shows on a terminal. The Windows program has its window and its switches only.
constexpr const char kHelp[] =
    "usage: PATCHER [--dir=PATH] [--install] [/information]\n"
    "Updates an Orvanta client from the version in this patcher's name to the next.\n"
    "\n"
    "  --dir=PATH      the client's install directory (default: the one proposed)\n"
    "  --install       update without asking, print what happens, and end\n"
    "  /information    list the package instead of the introduction\n"
    "  -h, --help      show this and exit\n"
    "  --version       show the patcher's version and exit\n"
    "\n"
    "Exit status: 0 updated (or closed without updating), 1 updated with failed\n"
    "files, 2 refused, 130 interrupted.\n";

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--help" || arguments[i] == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (arguments[i] == "--version") {
            std::printf("Orvanta patcher %s\n", ORVANTA_VERSION);
            return 0;
        }
    }
    orv::ReserveHandleTable();
    orv::theApp.InitInstance(orv::JoinCommandLine(argc, argv), arguments);
    return orv::theApp.ExitCode();
}
