// The patcher's window: template 102 run modally by the system's dialog manager.
#include <windows.h>
// after windows.h, which it needs
#include <objbase.h>

#include "app/CrashDump.h"
#include "app/PatcherWindow.h"
#include "app/win32/CommonControls.h"
#include "app/win32/DialogProcedure.h"
#include "app/win32/NoticePoster.h"
#include "app/win32/WindowRuns.h"
#include "platform/HostPath.h"
#include "resources/win32/ResourceIds.h"

namespace orv {

int RunDialogWindow(const UnattendedOptions& options, bool informationMode) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    EnableDumpDirBox();
    LoadCommonControls();
    // The folder picker is a COM object of the shell.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

    DialogRun run(PostNoticeToDialog);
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
    if (run.dialog.IsUpdating()) {
        run.dialog.OnUpdateInterrupted();
        ExitProcess(EXIT_INTERRUPTED);
    }

    if (run.chineseFont != nullptr) DeleteObject(run.chineseFont);
    if (run.margin != nullptr) DeleteObject(run.margin);
    if (run.icon != nullptr) DestroyIcon(run.icon);
    if (SUCCEEDED(com)) CoUninitialize();
    if (shown == -1) return EXIT_REFUSED;  // the window could not be made
    if (run.dialog.WasStopped()) return EXIT_INTERRUPTED;
    return run.dialog.IsDone() && !run.dialog.FailedFiles().empty() ? EXIT_FAILED_FILES : EXIT_UPDATED_OR_CLOSED;
}

}  // namespace orv
