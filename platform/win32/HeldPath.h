#pragma once
// Where a file operation on a path takes place on Windows. The confined directory is opened once,
// when the confinement starts, and held; a path below it is formed anew from that handle's final
// path (GetFinalPathNameByHandleW), in the long form "\\?\..." that may pass 260 characters, so
// that the path the player chose, which may pass links, is never looked up again. Every directory
// from there down to the path's last component is opened without following a reparse point
// (FILE_FLAG_OPEN_REPARSE_POINT) and must not be a link, and its object name (NtQueryObject: the
// volume's device and the path there, after every link) must be the confined directory's followed
// by the same names: Wine shows some links as plain directories, and the name tells where a handle
// really is. The confined directory and the directories on the way are held for traversal without
// FILE_SHARE_DELETE, which takes part in the sharing checks, so none of them can be renamed or
// replaced by a link meanwhile: each directory below is checked the first time an operation
// passes it and held from then until the confinement ends, so that the operations after it pass
// it without another look. The last component is checked the same way by each operation.
// Elsewhere the path is used as Windows resolves it.
//
// A link is a reparse point whose tag stands for another name (a symbolic link, a junction, a
// mount point). Other reparse points (a file compressed by the system, a deduplicated file, a
// cloud placeholder) are files like any other.

#include <windows.h>

#include <string>

namespace orv {

// The patcher's own path in the internal form, with a '?' for each character that has no code page
// 936 form, and its real path: every file operation on exactly that text works on the real path.
// A '?' is in no Windows file name, so no other path can be taken for it.
void RememberOwnExecutable(const std::string& internalPath, const std::wstring& widePath);

// True when a file with these attributes and this reparse tag (FileAttributeTagInfo) is a link.
bool IsLinkReparsePoint(DWORD attributes, DWORD reparseTag);

// Lets go of the checked directories at or below path (a long path below the confined directory),
// which are held until the confinement ends: one that is to be removed must not be held.
void ForgetCheckedDirectoriesAt(const std::wstring& path);

class HeldPath {
  public:
    HeldPath() = default;
    HeldPath(const HeldPath&) = delete;
    HeldPath& operator=(const HeldPath&) = delete;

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
    std::wstring expectedName_;  // the last component's object name, when confined
};

}  // namespace orv
