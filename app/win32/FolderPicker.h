#pragma once
// The folder picker behind Browse: the system's modern folder dialog, or the older folder tree
// where that dialog cannot be made. Needs COM initialised on the calling thread.

#include <windows.h>

#include <optional>
#include <string>

namespace orv {

// The folder the user chose, as a file-system path; nothing when the user cancels.
// startFolder: where the picker opens, when it exists.
std::optional<std::wstring> PickFolderPath(HWND owner, const std::wstring& title, const std::wstring& startFolder);

}  // namespace orv
