#pragma once
// The dialog procedure of template 102: the system's dialog manager hands it the window's
// messages, and it hands them on to the dialog's logic.

#include <windows.h>

#include <optional>
#include <string>

#include "app/PatcherDlg.h"
#include "app/win32/DialogPalette.h"
#include "app/win32/DialogView.h"
#include "app/win32/UpdateGuard.h"

namespace orv {

// What one modal run of the window holds; its address is the dialog's creation parameter.
struct DialogRun {
    DialogView view;
    CPatcherDlg dialog;
    std::optional<std::string> startFolder;  // --dir, in the internal form
    HICON icon = nullptr;
    HBITMAP margin = nullptr;
    HFONT chineseFont = nullptr;  // only where the dialog font lacks Chinese characters
    UpdateGuard guard;            // sleep and shutdown held up while the update runs
    DialogPalette palette;        // the information box's and the separator's colours

    explicit DialogRun(CPatcherDlg::NoticePoster postNotice) : dialog(view, LocatePackage(), std::move(postNotice)) {}
};

INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace orv
