// Test helper (Windows): holds a file open with share mode 0, as a running game or a virus
// scanner may, so that no other process can read, write, rename or delete it.
//
//   hold_file.exe FILE READY RELEASE
//
// Opens FILE, creates READY, then waits until RELEASE exists (at most two minutes), closes FILE
// and ends. Exit status 0, or 1 when FILE cannot be opened.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return 2;
    HANDLE held =
        CreateFileW(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 1;
    HANDLE ready =
        CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
    for (int waited = 0; waited < 120000 && GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES;
         waited += 50)
        Sleep(50);
    CloseHandle(held);
    return 0;
}
