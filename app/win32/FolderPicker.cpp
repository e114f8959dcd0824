#include "app/win32/FolderPicker.h"

// after windows.h, which they need
#include <shlobj.h>
#include <shobjidl.h>

namespace orv {
namespace {

// Releases a COM interface at the end of a scope.
template <typename T>
class ComRef {
  public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() {
        if (p_ != nullptr) p_->Release();
    }
    T* operator->() const { return p_; }
    T* Get() const { return p_; }
    T** Out() { return &p_; }

  private:
    T* p_ = nullptr;
};

// The modern dialog. Nothing in outcome when the dialog could not be made, so that the
// caller falls back to the folder tree; an empty outcome when the user cancelled.
bool PickWithFileDialog(HWND owner, const std::wstring& title, const std::wstring& startFolder,
                        std::optional<std::wstring>& outcome) {
    ComRef<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                reinterpret_cast<void**>(dialog.Out()))))
        return false;
    FILEOPENDIALOGOPTIONS options = 0;
    if (FAILED(dialog->GetOptions(&options)) ||
        FAILED(dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST)))
        return false;
    dialog->SetTitle(title.c_str());
    ComRef<IShellItem> start;
    if (!startFolder.empty() && GetFileAttributesW(startFolder.c_str()) != INVALID_FILE_ATTRIBUTES &&
        SUCCEEDED(SHCreateItemFromParsingName(startFolder.c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(start.Out()))))
        dialog->SetFolder(start.Get());

    outcome.reset();
    if (FAILED(dialog->Show(owner))) return true;  // cancelled, or closed without a choice
    ComRef<IShellItem> chosen;
    if (FAILED(dialog->GetResult(chosen.Out()))) return true;
    PWSTR path = nullptr;
    if (SUCCEEDED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path != nullptr) outcome = path;
    CoTaskMemFree(path);
    return true;
}

std::optional<std::wstring> PickWithFolderTree(HWND owner, const std::wstring& title) {
    BROWSEINFOW info = {};
    info.hwndOwner = owner;
    info.lpszTitle = title.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
    if (chosen == nullptr) return std::nullopt;
    wchar_t path[MAX_PATH] = {};
    const bool ok = SHGetPathFromIDListW(chosen, path) != FALSE;
    CoTaskMemFree(chosen);
    if (!ok) return std::nullopt;
    return std::wstring(path);
}

}  // namespace

std::optional<std::wstring> PickFolderPath(HWND owner, const std::wstring& title, const std::wstring& startFolder) {
    std::optional<std::wstring> outcome;
    if (PickWithFileDialog(owner, title, startFolder, outcome)) return outcome;
    return PickWithFolderTree(owner, title);
}

}  // namespace orv
