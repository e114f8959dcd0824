#include "app/win32/DialogProcedure.h"

#include "app/win32/DialogFont.h"
#include "app/win32/MarginPainting.h"
#include "app/win32/NoticePoster.h"
#include "resources/win32/ResourceIds.h"

namespace orv {
namespace {

// Posted to itself after a change of scale, so that it arrives once the dialog manager is done.
constexpr UINT WM_DIALOG_FONT_CHANGED = WM_APP + 1;

// How long the ending session waits for the worker to reach the end of its entry. Windows ends a
// program that takes more than about five seconds over WM_ENDSESSION; the log is written before.
constexpr ULONGLONG kSessionEndWaitMs = 4000;

// The session ends although the dialog said no (the player chose to shut down anyway, or an
// update of the system restarts the machine). The worker is asked to stop before its next entry,
// and its notices are taken here, since the dialog's message loop does not run again: the last
// one ends the log and the window. A worker still inside a long entry at the bound is cut short
// by the system as by a power cut, which a rerun of the patcher recovers from; the log says so.
void StopForSessionEnd(HWND window, DialogRun& run) {
    run.dialog.OnSessionEnding();
    const ULONGLONG deadline = GetTickCount64() + kSessionEndWaitMs;
    while (run.dialog.IsUpdating()) {
        MSG message;
        if (PeekMessageW(&message, window, WM_PATCH_NOTIFY, WM_PATCH_NOTIFY, PM_REMOVE)) {
            DispatchMessageW(&message);
            continue;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_POSTMESSAGE);
    }
    if (run.dialog.IsUpdating()) run.dialog.OnUpdateInterrupted();
}

void OnPaint(HWND window, const DialogRun& run) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    if (IsIconic(window)) {
        SendMessageW(window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        RECT client;
        GetClientRect(window, &client);
        DrawIcon(dc, (client.right - GetSystemMetrics(SM_CXICON) + 1) / 2,
                 (client.bottom - GetSystemMetrics(SM_CYICON) + 1) / 2, run.icon);
    } else {
        PaintMarginAndSeparator(window, dc, run.margin, run.palette.Colours());
    }
    EndPaint(window, &paint);
}

BOOL CALLBACK ForwardColourChange(HWND control, LPARAM) {
    SendMessageW(control, WM_SYSCOLORCHANGE, 0, 0);
    return TRUE;
}

// The theme's colours or high contrast changed: the window chooses its colours again, tells its
// common controls (which hear of it only from their parent), and paints itself anew.
void FollowColourChange(HWND window, DialogRun& run) {
    run.palette.Refresh();
    EnumChildWindows(window, ForwardColourChange, 0);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void OnCommand(DialogRun& run, int id) {
    switch (id) {
        case IDC_INSTALL:
            run.dialog.OnBnClickedInstall();
            break;
        case IDC_FINISH:
            run.dialog.OnBnClickedFinish();
            break;
        case IDC_BROWSE:
            run.dialog.OnBnClickedBrowse();
            break;
        case IDOK:  // the dialog's own OK: Enter where no push button has the focus or is the default
            run.dialog.OnOK();
            break;
        case IDCANCEL:  // Cancel, Escape and the close box
            run.dialog.OnCancel();
            break;
    }
}

}  // namespace

INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        DialogRun& run = *reinterpret_cast<DialogRun*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        run.view.Attach(window);
        SetNoticeWindow(window);
        SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(run.icon));
        UpdateChineseDialogFont(window, run.chineseFont);
        run.palette.Refresh();
        run.dialog.OnInitDialog();
        if (run.startFolder) run.dialog.UseCommandLineDirectory(*run.startFolder);
        return FALSE;  // the dialog has put the focus on Install itself
    }
    auto* run = reinterpret_cast<DialogRun*>(GetWindowLongPtrW(window, DWLP_USER));
    if (run == nullptr) return FALSE;
    switch (message) {
        case WM_PAINT:
            OnPaint(window, *run);
            return TRUE;
        case WM_QUERYDRAGICON:
            return reinterpret_cast<INT_PTR>(run->icon);
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSTATIC:  // a read-only edit asks as a static control does
            if (GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) != IDC_INFORMATION) return FALSE;
            return reinterpret_cast<INT_PTR>(
                run->palette.ColourInformationBox(reinterpret_cast<HDC>(wParam)));
        case WM_SYSCOLORCHANGE:
            FollowColourChange(window, *run);
            return FALSE;
        case WM_SETTINGCHANGE:
            if (wParam == SPI_SETHIGHCONTRAST) FollowColourChange(window, *run);
            return FALSE;
        case WM_COMMAND:
            OnCommand(*run, LOWORD(wParam));
            run->guard.Follow(window, run->dialog.IsUpdating());
            return TRUE;
        case WM_PATCH_NOTIFY:
            run->dialog.OnPatchNotify(std::unique_ptr<PatchNotice>(reinterpret_cast<PatchNotice*>(wParam)));
            run->guard.Follow(window, run->dialog.IsUpdating());
            SetWindowLongPtrW(window, DWLP_MSGRESULT, 0);
            return TRUE;
        case WM_QUERYENDSESSION:
            // No while the update runs; the player may close the window with its question first.
            SetWindowLongPtrW(window, DWLP_MSGRESULT, run->dialog.IsUpdating() ? FALSE : TRUE);
            return TRUE;
        case WM_ENDSESSION:
            if (wParam && run->dialog.IsUpdating()) StopForSessionEnd(window, *run);
            run->guard.Follow(window, run->dialog.IsUpdating());
            SetWindowLongPtrW(window, DWLP_MSGRESULT, 0);
            return TRUE;
        case WM_DPICHANGED:
            // The dialog manager rescales the window and hands every control a rescaled font of
            // its own, which drops the Chinese fallback: that is looked at again once it is done.
            // The margin is painted anew.
            PostMessageW(window, WM_DIALOG_FONT_CHANGED, 0, 0);
            InvalidateRect(window, nullptr, TRUE);
            return FALSE;
        case WM_DIALOG_FONT_CHANGED:
            UpdateChineseDialogFont(window, run->chineseFont);
            return TRUE;
        case WM_DESTROY:
            SetNoticeWindow(nullptr);
            return FALSE;
    }
    return FALSE;
}

}  // namespace orv
