#pragma once
// Where a file operation on a path takes place on Windows. Below the confined directory every
// directory from the confined directory down to the path's last component is opened without
// following a reparse point (FILE_FLAG_OPEN_REPARSE_POINT) and must not be one, and its final path
// (GetFinalPathNameByHandleW) must be the confined directory's followed by the same names: Wine
// shows some links as plain directories, and the final path tells where a handle really is. The
// handles are held without FILE_SHARE_DELETE while the operation runs, so no directory on the way
// can be renamed or replaced by a link in the meantime. The last component is checked the same
// way by the operation. Elsewhere the path is used as Windows resolves it.

#include <windows.h>

#include <string>
#include <vector>

namespace orv {

// The patcher's own path in the internal form, with a '?' for each character that has no code page
// 936 form, and its real path: every file operation on exactly that text works on the real path.
// A '?' is in no Windows file name, so no other path can be taken for it.
void RememberOwnExecutable(const std::string& internalPath, const std::wstring& widePath);

class HeldPath {
  public:
    HeldPath() = default;
    HeldPath(const HeldPath&) = delete;
    HeldPath& operator=(const HeldPath&) = delete;
    ~HeldPath();

    // False when the path has no UTF-16 form, or a directory below the confined directory before
    // the last component is a link, missing or cannot be held.
    bool Open(const std::string& internalPath);

    const std::wstring& wide() const { return wide_; }
    bool confined() const { return confined_; }
    // Open failed because a directory on the way is a link.
    bool crossedLink() const { return crossedLink_; }

    // The last component is a link: a reparse point, or a handle on it ends up elsewhere. False
    // when nothing is there, and always outside the confined directory.
    bool LastIsLink() const;
    // For a handle opened on the last component (with FILE_FLAG_OPEN_REPARSE_POINT): true when it
    // is what the path names, not a link or something a link leads to.
    bool IsOwnHandle(HANDLE handle) const;

  private:
    std::wstring wide_;
    bool confined_ = false;
    bool crossedLink_ = false;
    std::wstring expectedFinal_;  // the last component's final path, when confined
    std::vector<HANDLE> held_;
};

}  // namespace orv
