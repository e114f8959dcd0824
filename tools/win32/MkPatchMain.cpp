// mkpatch's entry point on Windows: the arguments arrive as UTF-16 (any name a tree or folder
// may have) and go on as UTF-8, the host form of the tools.
#include <windows.h>

#include <cstdio>

#include "platform/win32/WideText.h"
#include "tools/MkPatch.h"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string utf8;
        if (!orv::WideToUtf8(argv[i], utf8)) {
            std::fprintf(stderr, "mkpatch: argument %d is not valid UTF-16\n", i);
            return 2;
        }
        args.push_back(utf8);
    }
    return orv::RunMkPatch(args);
}
