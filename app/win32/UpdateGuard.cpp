/*
 * Acts only when the updating flag changes, so Follow can be called repeatedly with the same
 * state.
 */
#include "app/win32/UpdateGuard.h"

#include <string>

#include "app/PatcherDlg.h"
#include "platform/win32/WideText.h"

namespace orv {

void UpdateGuard::Follow(HWND window, bool updating) {
    if (updating == active_) return;
    active_ = updating;
    if (updating) {
        // ES_CONTINUOUS holds for the calling thread until its next such call, so start and end
        // must come from the same thread.
        SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
        std::wstring reason = Cp936ToWideForDisplay(InProgressText());
        while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r'))
            reason.pop_back();
        ShutdownBlockReasonCreate(window, reason.c_str());
    } else {
        SetThreadExecutionState(ES_CONTINUOUS);
        ShutdownBlockReasonDestroy(window);
    }
}

}  // namespace orv
