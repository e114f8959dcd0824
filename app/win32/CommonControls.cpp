/*
 * Finds InitCommonControlsEx at run time and has it register the window classes of the progress
 * bar and the standard controls.
 */
#include "app/win32/CommonControls.h"

#include <windows.h>
// after windows.h, which it needs
#include <commctrl.h>

namespace orv {

void LoadCommonControls() {
    // The handle is not freed: the registered classes need the library to stay loaded.
    HMODULE library = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) return;
    using InitCommonControlsExFunction = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    const auto initialise = reinterpret_cast<InitCommonControlsExFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, "InitCommonControlsEx")));
    const INITCOMMONCONTROLSEX classes = {sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    if (initialise != nullptr) initialise(&classes);
}

}  // namespace orv
