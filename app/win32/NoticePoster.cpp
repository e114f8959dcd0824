#include "app/win32/NoticePoster.h"

#include <atomic>

namespace orv {
namespace {

std::atomic<HWND> g_dialogWindow{nullptr};

}  // namespace

void SetNoticeWindow(HWND window) {
    g_dialogWindow = window;
}

// A window's queue holds 10,000 posted messages; when it is full the worker waits for the window
// to catch up rather than drop a notice, since a lost completion would leave the window updating
// for ever.
void PostNoticeToDialog(std::unique_ptr<PatchNotice> notice) {
    for (;;) {
        HWND window = g_dialogWindow.load();
        if (window == nullptr) return;  // the window is gone and the process is ending
        if (PostMessageW(window, WM_PATCH_NOTIFY, reinterpret_cast<WPARAM>(notice.get()), 0)) {
            notice.release();
            return;
        }
        if (GetLastError() != ERROR_NOT_ENOUGH_QUOTA) return;
        Sleep(10);
    }
}

}  // namespace orv
