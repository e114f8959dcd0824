// Test helper (Windows): loads the DLL named on its command line the plain way, with the
// system's default search order and none of the patcher's safe-loading calls, so that the tests
// of planted DLLs can show that a planted DLL would be found beside a program in their setting.
//
//   load_dll.exe NAME.dll     exit status 0 when it loaded, 1 when not
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    return LoadLibraryW(argv[1]) != nullptr ? 0 : 1;
}
