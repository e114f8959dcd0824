// The patcher's window: template 102 run modally by the system's dialog manager, with its
// messages handed to the dialog's logic.
#include <windows.h>
// after windows.h, which they need
#include <commctrl.h>
#include <objbase.h>

#include <atomic>
#include <memory>
#include <optional>

#include "app/PatcherDlg.h"
#include "app/PatcherWindow.h"
#include "app/win32/DialogFont.h"
#include "app/win32/DialogView.h"
#include "app/win32/MarginPainting.h"
#include "app/win32/WindowRuns.h"
#include "platform/HostPath.h"
#include "resources/win32/ResourceIds.h"

namespace orv {
namespace {

// The process-wide dialog pointer: the window that the worker's notices go to. Null before the
// window exists and after it is gone.
std::atomic<HWND> g_dialogWindow{nullptr};

// The worker's notice poster: ownership of the notice goes with the message. A window's queue
// holds 10,000 posted messages; when it is full the worker waits for the window to catch up
// rather than drop a notice, since a lost completion would leave the window updating for ever.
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

// The progress bar's window class comes with the common controls, version 6 as the manifest
// asks. The library is loaded from the system folder rather than imported.
void LoadCommonControls() {
    HMODULE library = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) return;
    using InitCommonControlsExFunction = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    const auto initialise = reinterpret_cast<InitCommonControlsExFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, "InitCommonControlsEx")));
    const INITCOMMONCONTROLSEX classes = {sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    if (initialise != nullptr) initialise(&classes);
}

struct DialogRun {
    DialogView view;
    CPatcherDlg dialog;
    std::optional<std::string> startFolder;  // --dir, in the internal form
    HICON icon = nullptr;
    HBITMAP margin = nullptr;
    HFONT chineseFont = nullptr;  // only where the dialog font lacks Chinese characters

    DialogRun() : dialog(view, LocatePackage(), PostNoticeToDialog) {}
};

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
        PaintMarginAndSeparator(window, dc, run.margin);
    }
    EndPaint(window, &paint);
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
        case IDOK:  // Enter with no default button to press
            run.dialog.OnOK();
            break;
        case IDCANCEL:  // Cancel, Escape and the close box
            run.dialog.OnCancel();
            break;
    }
}

INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        DialogRun& run = *reinterpret_cast<DialogRun*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        run.view.Attach(window);
        g_dialogWindow = window;
        SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(run.icon));
        run.chineseFont = MakeChineseDialogFont(window);
        if (run.chineseFont != nullptr) ApplyDialogFont(window, run.chineseFont);
        run.dialog.OnInitDialog();
        if (run.startFolder) run.view.SetPathText(*run.startFolder);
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
            return reinterpret_cast<INT_PTR>(GetStockObject(WHITE_BRUSH));
        case WM_COMMAND:
            OnCommand(*run, LOWORD(wParam));
            return TRUE;
        case WM_PATCH_NOTIFY:
            run->dialog.OnPatchNotify(std::unique_ptr<PatchNotice>(reinterpret_cast<PatchNotice*>(wParam)));
            SetWindowLongPtrW(window, DWLP_MSGRESULT, 0);
            return TRUE;
        case WM_DPICHANGED:  // the system rescales the controls; the margin is painted anew
            InvalidateRect(window, nullptr, TRUE);
            return FALSE;
        case WM_DESTROY:
            g_dialogWindow = nullptr;
            return FALSE;
    }
    return FALSE;
}

}  // namespace

int RunDialogWindow(const UnattendedOptions& options, bool informationMode) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    LoadCommonControls();
    // The folder picker is a COM object of the shell.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

    DialogRun run;
    run.dialog.SetInformationMode(informationMode);
    if (options.dir) {
        std::string folder;
        if (FromHostPath(*options.dir, folder)) run.startFolder = folder;
    }
    run.icon = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(IDI_PATCHER), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    run.margin = static_cast<HBITMAP>(
        LoadImageW(instance, MAKEINTRESOURCEW(IDB_MARGIN), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));

    const INT_PTR shown =
        DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_PATCHER), nullptr, DialogProc, reinterpret_cast<LPARAM>(&run));
    // Closed during an update (the player answered Yes): the worker is not stopped, it ends
    // with the process, here and now, before the table it reads goes away with the dialog.
    if (run.dialog.IsUpdating()) ExitProcess(EXIT_INTERRUPTED);

    if (run.chineseFont != nullptr) DeleteObject(run.chineseFont);
    if (run.margin != nullptr) DeleteObject(run.margin);
    if (run.icon != nullptr) DestroyIcon(run.icon);
    if (SUCCEEDED(com)) CoUninitialize();
    if (shown == -1) return EXIT_REFUSED;  // the window could not be made
    return run.dialog.IsDone() && !run.dialog.FailedFiles().empty() ? EXIT_FAILED_FILES : EXIT_UPDATED_OR_CLOSED;
}

}  // namespace orv
