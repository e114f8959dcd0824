#pragma once
// The way the worker's notices reach the window: posted as WM_PATCH_NOTIFY to the dialog, the
// process-wide dialog pointer.

#include <windows.h>

#include <memory>

#include "engine/PatchJob.h"

namespace orv {

// The private window message that carries a notice; its wParam owns the notice.
constexpr UINT WM_PATCH_NOTIFY = WM_USER + 0x309;

// The window that notices go to; null before the window exists and once it is gone.
void SetNoticeWindow(HWND window);

// The worker's notice poster: ownership of the notice goes with the message.
void PostNoticeToDialog(std::unique_ptr<PatchNotice> notice);

}  // namespace orv
