#include <io.h>
#include <windows.h>
// windows.h names the A/W pairs of the system by macros, two of which would rename the
// seam's own operations.
#undef RemoveDirectory
#undef ReplaceFile

#include <fcntl.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/FlushBehind.h"
#include "platform/SideBySide.h"
#include "platform/win32/HeldPath.h"
#include "platform/win32/TransientRetry.h"
#include "platform/win32/WideText.h"

namespace orv {
namespace {

bool IsTextReadMode(std::string_view mode) {
    return mode.find('r') != std::string_view::npos && mode.find('b') == std::string_view::npos &&
           mode.find('+') == std::string_view::npos;
}

// Text reading is the run-time library's own text mode (CR LF arrives as LF); everything else,
// writing above all, is binary, so that no LF ever turns into CR LF on the way to the disk.
std::wstring StreamMode(std::string_view mode) {
    std::wstring wide;
    for (char c : mode)
        if (c != 't' && c != 'b') wide += static_cast<wchar_t>(c);
    wide += IsTextReadMode(mode) ? L't' : L'b';
    return wide;
}

HANDLE CreateNewFile(const HeldPath& held, DWORD access, DWORD share) {
    return CreateFileW(held.wide().c_str(), access, share, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool IsReparseFile(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    return GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info) &&
           (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool NameTaken() {
    return GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Opens the last component of a path below the confined directory without following a link
// there, and keeps only a handle on the path's own file. A mode that creates never reaches through
// a link: a new file is made with CREATE_NEW, which no link satisfies (not even one that points
// nowhere). A "w" mode never opens an existing file at all, since a hard link planted at the name
// would lead the write to a file anywhere on the volume: what stands there is deleted first
// (deleting a name never touches the file it links to), and the file is made anew.
std::FILE* OpenBelowConfined(const HeldPath& held, const std::string& path, std::string_view mode) {
    const char kind = mode.empty() ? 'r' : mode[0];
    const bool update = mode.find('+') != std::string_view::npos;
    const DWORD access = update ? GENERIC_READ | GENERIC_WRITE : kind == 'r' ? GENERIC_READ : GENERIC_WRITE;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;  // as the run-time library's own streams
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (kind == 'w') {
        handle = CreateNewFile(held, access, share);
        if (handle == INVALID_HANDLE_VALUE && NameTaken() && !held.LastIsLink()) {
            const std::wstring& wide = held.wide();
            if (!RetryWhileHeld([&] { return DeleteFileW(wide.c_str()); }, wide)) return nullptr;
            ReportDiskEvent(DiskEvent::Removed, path);
            handle = CreateNewFile(held, access, share);
        }
        if (handle == INVALID_HANDLE_VALUE) return nullptr;
    } else {
        if (kind == 'a') handle = CreateNewFile(held, access, share);
        if (handle == INVALID_HANDLE_VALUE) {
            if (kind == 'a' && !NameTaken()) return nullptr;
            handle = CreateFileW(held.wide().c_str(), access, share, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            if (handle == INVALID_HANDLE_VALUE) return nullptr;
        }
    }
    // A file made anew (CREATE_NEW, which no link at the name satisfies) in a directory that was
    // checked and is held is the path's own file: only an existing file needs the look at where
    // its handle is.
    if (kind != 'w' && !held.IsOwnHandle(handle)) {
        CloseHandle(handle);
        return nullptr;
    }
    // A file that is a reparse point but no link (compressed by the system, deduplicated, a cloud
    // placeholder) is read through the filter that owns it, which opening the reparse point itself
    // would bypass; the handle then must still be the path's own file.
    if (kind != 'w' && IsReparseFile(handle)) {
        CloseHandle(handle);
        handle = CreateFileW(held.wide().c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return nullptr;
        if (!held.IsOwnHandle(handle)) {
            CloseHandle(handle);
            return nullptr;
        }
    }
    // What the update reads from the client is a plain file on a disk, and a text file a small one.
    LARGE_INTEGER size{};
    if (GetFileType(handle) != FILE_TYPE_DISK ||
        (IsTextReadMode(mode) &&
         (!GetFileSizeEx(handle, &size) || size.QuadPart > int64_t{kMaxTextFileBytes}))) {
        CloseHandle(handle);
        return nullptr;
    }
    const int flags = (update ? _O_RDWR : kind == 'r' ? _O_RDONLY : _O_WRONLY) | (kind == 'a' ? _O_APPEND : 0) |
                      (IsTextReadMode(mode) ? _O_TEXT : _O_BINARY);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (fd == -1) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* stream = _wfdopen(fd, StreamMode(mode).c_str());
    if (stream == nullptr) _close(fd);
    return stream;
}

}  // namespace

int64_t File::Size() const {
    if (stream_ == nullptr) return -1;
    LARGE_INTEGER size;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream_)));
    if (handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(handle, &size)) return -1;
    return size.QuadPart;
}

int64_t File::Position() const {
    return stream_ == nullptr ? -1 : _ftelli64(stream_);
}

int64_t File::BytesLeft() const {
    const int64_t size = Size();
    const int64_t position = Position();
    if (size < 0 || position < 0) return -1;
    return position >= size ? 0 : size - position;
}

bool SeekFileTo(std::FILE* stream, int64_t position) {
    return stream != nullptr && position >= 0 && _fseeki64(stream, position, SEEK_SET) == 0;
}

FlushHandle DuplicateForFlush(std::FILE* stream) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    HANDLE copy = nullptr;
    if (handle == INVALID_HANDLE_VALUE || !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(),
                                                           &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return -1;
    return reinterpret_cast<FlushHandle>(copy);
}

void FlushAndRelease(FlushHandle handle) {
    const auto copy = reinterpret_cast<HANDLE>(handle);
    FlushFileBuffers(copy);  // a head start: the flush before the rename reports what matters
    CloseHandle(copy);
}

bool File::WriteThrough() {
    if (stream_ == nullptr || std::fflush(stream_) != 0) return false;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream_)));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle);
}

File OpenFile(const std::string& path, const char* mode) {
    HeldPath held;
    if (!held.Open(path)) return File();
    File file(held.confined() ? OpenBelowConfined(held, path, mode)
                              : _wfopen(held.wide().c_str(), StreamMode(mode).c_str()),
              path);
    if (file && IsTextReadMode(mode) && file.Size() > int64_t{kMaxTextFileBytes}) return File();
    if (file && mode[0] == 'w') ReportDiskEvent(DiskEvent::FileOpenedEmpty, path);
    return file;
}

bool PathExists(const std::string& path) {
    HeldPath held;
    return held.Open(path) && GetFileAttributesW(held.wide().c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool MakeDirectory(const std::string& path) {
    HeldPath held;
    return ReportedIfDone(held.Open(path) && CreateDirectoryW(held.wide().c_str(), nullptr), DiskEvent::DirectoryMade,
                    path);
}

// Below the confined directory a link is never removed in place of what it stands for, nor
// removed at all: the update leaves it as it found it.
bool RemoveDirectory(const std::string& path) {
    HeldPath held;
    if (!held.Open(path) || held.LastIsLink()) return false;
    ForgetCheckedDirectoriesAt(held.wide());  // held for later operations, it could not be removed
    return ReportedIfDone(RemoveDirectoryW(held.wide().c_str()), DiskEvent::DirectoryRemoved, path);
}

bool RemoveFile(const std::string& path) {
    HeldPath held;
    if (!held.Open(path) || held.LastIsLink()) return false;
    const std::wstring& wide = held.wide();
    return ReportedIfDone(RetryWhileHeld([&] { return DeleteFileW(wide.c_str()); }, wide), DiskEvent::Removed, path);
}

bool RemoveFileIfPresent(const std::string& path) {
    HeldPath held;
    if (!held.Open(path)) {
        // A directory on the way that is missing: nothing can stand at the path itself.
        const DWORD error = GetLastError();
        return !held.crossedLink() && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
    }
    if (held.LastIsLink()) return false;
    const std::wstring& wide = held.wide();
    if (ReportedIfDone(RetryWhileHeld([&] { return DeleteFileW(wide.c_str()); }, wide), DiskEvent::Removed, path))
        return true;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool TakeAccessRights(File& file, const std::string&) {
    // A file written anew in the same directory inherits that directory's access rights, as the
    // file it replaces did; Windows has no permission bits to carry over.
    return static_cast<bool>(file);
}

namespace {

// The old file is renamed aside, the new one takes its name, and the old one goes when nothing has
// it loaded any more. A rename of the new file that fails puts the old one back. Between the two
// renames the path is missing for a moment: a power cut there leaves the old file under the
// aside name, which the next run takes back (TakeBackMovedAside).
bool ReplaceByMovingAside(const HeldPath& source, const HeldPath& target, const std::string& from,
                          const std::string& to) {
    // Only a file is moved aside; a directory in the way stays where it is, and the rename fails.
    const DWORD attributes = GetFileAttributesW(target.wide().c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    const std::string asideName = to + kMovedAsideSuffix;
    HeldPath aside;
    if (!aside.Open(asideName) || aside.LastIsLink()) return false;
    const std::wstring& wideAside = aside.wide();
    // One left by an earlier run that could not be deleted then.
    if (!DeleteFileW(wideAside.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    if (!MoveFileExW(target.wide().c_str(), wideAside.c_str(), MOVEFILE_WRITE_THROUGH)) return false;
    ReportRename(to, asideName);
    if (!MoveFileExW(source.wide().c_str(), target.wide().c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        if (MoveFileExW(wideAside.c_str(), target.wide().c_str(), MOVEFILE_WRITE_THROUGH))
            ReportRename(asideName, to);
        SetLastError(error);
        return false;
    }
    ReportRename(from, to);
    if (DeleteFileW(wideAside.c_str()))
        ReportDiskEvent(DiskEvent::Removed, asideName);
    else
        MoveFileExW(wideAside.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    return true;
}

}  // namespace

bool ReplaceFile(const std::string& from, const std::string& to) {
    HeldPath source;
    HeldPath target;
    // Below the confined directory neither name may be a link: a rename over one would put the
    // update's file where the link stood, and a link renamed into place would stand for the file.
    if (!source.Open(from) || !target.Open(to) || source.LastIsLink() || target.LastIsLink()) return false;
    const std::wstring& wideFrom = source.wide();
    const std::wstring& wideTo = target.wide();
    const auto move = [&] {
        return MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    };
    if (!RetryWhileHeld(move, wideTo)) {
        // Denied for good: the file there may be loaded as a program.
        return GetLastError() == ERROR_ACCESS_DENIED && ReplaceByMovingAside(source, target, from, to);
    }
    ReportRename(from, to);
    return true;
}

std::string SameFileKey(const std::string& path) {
    std::wstring wide;
    if (!Cp936ToWide(path, wide)) return path;  // no host form: no file either
    wide = ToUpperInvariant(wide);
    return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
}

namespace {

// A flush changes nothing in a file, so the file is opened for nothing else: not through a link
// at its name (FILE_FLAG_OPEN_REPARSE_POINT), and without the checks that reading or writing it
// needs. What is then put in place is checked by the rename.
BOOL FlushFileByName(const HeldPath& held) {
    const HANDLE handle = CreateFileW(held.wide().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return FALSE;
    const BOOL flushed = FlushFileBuffers(handle);
    const DWORD error = GetLastError();
    CloseHandle(handle);
    SetLastError(error);
    return flushed;
}

}  // namespace

// Each file's flush waits for the disk; issued side by side, the file system writes its log for
// many of them at once. A flush of the whole volume would also wait for every other program's
// unwritten data.
void FlushFilesToDisk(const std::vector<std::string>& paths, std::vector<bool>& flushed) {
    constexpr size_t kFlushThreads = 16;
    std::vector<char> done(paths.size(), 0);  // not vector<bool>: the threads write side by side
    ForEachSideBySide(paths.size(), kFlushThreads, [&paths, &done](size_t i) {
        HeldPath held;
        if (!held.Open(paths[i])) return;
        // A scanner that looks at the file just written may hold it without sharing it for writing.
        done[i] = RetryWhileHeld([&held] { return FlushFileByName(held); }, held.wide());
    });
    flushed.assign(paths.size(), false);
    for (size_t i = 0; i < paths.size(); ++i) {
        flushed[i] = done[i] != 0;
        if (flushed[i]) ReportDiskEvent(DiskEvent::FileFlushed, paths[i]);
    }
}

bool KeepWrittenFilesOpenForTheirFlush() {
    return true;
}

void FinishFreeingReplacedFiles() {}

bool FlushDirectory(const std::string& path) {
    // MOVEFILE_WRITE_THROUGH has already put every rename on the disk.
    ReportDiskEvent(DiskEvent::DirectoryFlushed, path);
    return true;
}

void FlushDirectories(const std::vector<std::string>& paths) {
    for (const std::string& path : paths)
        FlushDirectory(path);
}

bool GetWorkingDirectory(std::string& path) {
    const DWORD needed = GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) return false;
    std::wstring wide(needed, L'\0');
    const DWORD length = GetCurrentDirectoryW(needed, wide.data());
    if (length == 0 || length >= needed) return false;
    wide.resize(length);
    return WideToCp936(wide, path);
}

bool GetOwnExecutablePath(std::string& path) {
    // The length is not known beforehand: a full buffer means the name was cut, so try a larger one.
    for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
        std::wstring wide(size, L'\0');
        const DWORD length = GetModuleFileNameW(nullptr, wide.data(), size);
        if (length == 0) return false;
        if (length < size) {
            wide.resize(length);
            // A folder the player named may hold characters without a code page 936 form
            // ("C:\Users\Jörg\Downloads"). The patcher needs only its file name (the versions) and
            // its content (the package), so such a character becomes a '?' and the file
            // operations take this very text back to the real path.
            path = WideToCp936OrQuestionMarks(wide);
            RememberOwnExecutable(path, wide);
            return true;
        }
    }
    return false;
}

}  // namespace orv
