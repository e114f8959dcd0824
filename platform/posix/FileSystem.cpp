#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/FlushBehind.h"
#include "platform/HostPath.h"
#include "platform/SideBySide.h"
#include "platform/posix/FileFlushes.h"
#include "platform/posix/PathParent.h"
#include "platform/posix/ReplacedFileRelease.h"

namespace orv {
namespace {

// Each directory flush mostly waits for the disk: as many wait side by side as files of a batch.
constexpr size_t kDirectoryFlushThreads = 16;

// A handle on the file at the name, about to be renamed over or removed, so that it is freed when
// ReleaseReplacedFile lets go of it rather than in the rename itself; -1 when nothing is there.
// O_PATH opens nothing for reading or writing, and never waits on a pipe or device.
int HoldNamedFile(const PathParent& parent) {
    return ::openat(parent.fd(), parent.name(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

// Closes a handle that HoldNamedFile took when the operation failed; errno stays the operation's.
void CloseHeld(int fd) {
    if (fd < 0) return;
    const int failure = errno;
    ::close(fd);
    errno = failure;
}

bool IsTextReadMode(std::string_view mode) {
    return mode.find('r') != std::string_view::npos && mode.find('b') == std::string_view::npos &&
           mode.find('+') == std::string_view::npos;
}

// The open(2) flags of an fopen mode ("r", "w", "a", each with an optional "+").
int OpenFlags(std::string_view mode) {
    const bool update = mode.find('+') != std::string_view::npos;
    switch (mode.empty() ? 'r' : mode[0]) {
        case 'w':
            return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL;  // see OpenNewFile
        case 'a':
            return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        default:
            return update ? O_RDWR : O_RDONLY;
    }
}

// Text mode on Windows turns CR LF into LF when reading. The program reads only small text
// files (the client's version file), so the translated content is served from a stream in
// memory: a full or unwritable temporary directory must not make a client's version unreadable.
std::FILE* ReadAsText(int fd) {
    std::FILE* source = ::fdopen(fd, "rb");
    if (source == nullptr) {
        ::close(fd);
        return nullptr;
    }
    std::vector<char> bytes;
    char buffer[4096];
    size_t got;
    while (bytes.size() <= kMaxTextFileBytes && (got = std::fread(buffer, 1, sizeof buffer, source)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    const bool readError = std::ferror(source) != 0;
    std::fclose(source);
    if (readError || bytes.size() > kMaxTextFileBytes) return nullptr;

    std::vector<char> text;
    text.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        text.push_back(bytes[i]);
    }
    // A buffer of the stream's own (freed when it closes); one byte more, as it cannot be empty.
    std::FILE* scratch = ::fmemopen(nullptr, text.size() + 1, "w+");
    if (scratch == nullptr) return nullptr;
    if ((!text.empty() && std::fwrite(text.data(), 1, text.size(), scratch) != text.size()) ||
        std::fseek(scratch, 0, SEEK_SET) != 0) {
        std::fclose(scratch);
        return nullptr;
    }
    return scratch;
}

// A file opened for writing is always a new one. An existing file is never opened for writing:
// a hard link planted at the name would lead the write to a file anywhere on the volume. A name
// that is taken (a scratch file an interrupted run left behind, or whatever was planted there) is
// removed first; removing a name never touches a file it links to.
int OpenNewFile(const PathParent& parent, const std::string& path, int flags) {
    const int fd = ::openat(parent.fd(), parent.name(), flags, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
    if (::unlinkat(parent.fd(), parent.name(), 0) != 0) return -1;  // a directory stays, and the open fails
    ReportDiskEvent(DiskEvent::Removed, path);
    return ::openat(parent.fd(), parent.name(), flags, 0666);
}

}  // namespace

int64_t File::Size() const {
    struct stat info;
    if (stream_ == nullptr || ::fstat(::fileno(stream_), &info) != 0) return -1;
    return info.st_size;
}

int64_t File::Position() const {
    return stream_ == nullptr ? -1 : ::ftello(stream_);
}

int64_t File::BytesLeft() const {
    const int64_t size = Size();
    const int64_t position = Position();
    if (size < 0 || position < 0) return -1;
    return position >= size ? 0 : size - position;
}

bool SeekFileTo(std::FILE* stream, int64_t position) {
    return stream != nullptr && position >= 0 && ::fseeko(stream, static_cast<off_t>(position), SEEK_SET) == 0;
}

FlushHandle DuplicateForFlush(std::FILE* stream) {
    return ::fcntl(::fileno(stream), F_DUPFD_CLOEXEC, 0);
}

void FlushAndRelease(FlushHandle handle) {
    const int fd = static_cast<int>(handle);
    ::fdatasync(fd);  // a head start: the flush before the rename reports what matters
    ::close(fd);
}

bool File::WriteThrough() {
    // A write that failed on the way (in an earlier flush of the stream's buffer) fails this too.
    return stream_ != nullptr && std::fflush(stream_) == 0 && std::ferror(stream_) == 0 &&
           ::fsync(::fileno(stream_)) == 0;
}

File OpenFile(const std::string& path, const char* mode) {
    PathParent parent;
    if (!parent.Open(path)) return File();
    // Below the confined directory an existing file is opened without waiting: a named pipe
    // planted there would otherwise hold the open until someone writes to it.
    const int flags = OpenFlags(mode) | parent.noFollow() | O_CLOEXEC | (parent.confined() ? O_NONBLOCK : 0);
    const int fd =
        mode[0] == 'w' ? OpenNewFile(parent, path, flags) : ::openat(parent.fd(), parent.name(), flags, 0666);
    if (fd < 0) return File();
    // Windows refuses to open a directory as a file stream; glibc would open it and fail later.
    // What the update reads from the client is a plain file: a pipe, device or socket there is
    // refused before anything is read from it.
    struct stat info;
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode) || (parent.confined() && !S_ISREG(info.st_mode)) ||
        (parent.confined() && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
        ::close(fd);
        return File();
    }
    if (IsTextReadMode(mode)) return File(ReadAsText(fd), path);
    std::string streamMode;
    for (const char* m = mode; *m != '\0'; ++m)
        if (*m != 't') streamMode += *m;
    std::FILE* stream = ::fdopen(fd, streamMode.c_str());
    if (stream == nullptr) {
        ::close(fd);
        return File();
    }
    if (mode[0] == 'w') ReportDiskEvent(DiskEvent::FileOpenedEmpty, path);
    return File(stream, path);
}

bool PathExists(const std::string& path) {
    PathParent parent;
    struct stat info;
    // Below the confined directory a link counts as what is there, whatever it points to.
    return parent.Open(path) && parent.StatName(info);
}

bool MakeDirectory(const std::string& path) {
    PathParent parent;
    return ReportedIfDone(parent.Open(path) && ::mkdirat(parent.fd(), parent.name(), 0755) == 0,
                    DiskEvent::DirectoryMade, path);
}

bool RemoveDirectory(const std::string& path) {
    ForgetHeldFoldersAt(path);
    PathParent parent;
    return ReportedIfDone(parent.Open(path) && ::unlinkat(parent.fd(), parent.name(), AT_REMOVEDIR) == 0,
                    DiskEvent::DirectoryRemoved, path);
}

// Removing a link removes the link itself, never what it points to.
bool RemoveFile(const std::string& path) {
    PathParent parent;
    if (!parent.Open(path)) return false;
    const int removed = HoldNamedFile(parent);
    const bool done = ::unlinkat(parent.fd(), parent.name(), 0) == 0;
    if (done)
        ReleaseReplacedFile(removed);
    else
        CloseHeld(removed);
    return ReportedIfDone(done, DiskEvent::Removed, path);
}

bool RemoveFileIfPresent(const std::string& path) {
    PathParent parent;
    if (!parent.Open(path)) {
        // A part of the path that is missing or a file: nothing can stand at the path itself.
        return errno == ENOENT || errno == ENOTDIR;
    }
    if (ReportedIfDone(::unlinkat(parent.fd(), parent.name(), 0) == 0, DiskEvent::Removed, path)) return true;
    return errno == ENOENT || errno == ENOTDIR;
}

bool TakeAccessRights(File& file, const std::string& path) {
    PathParent parent;
    if (!file || !parent.Open(path)) return false;
    struct stat info;
    if (!parent.StatName(info)) return errno == ENOENT;
    if (S_ISLNK(info.st_mode)) return false;  // a link's own bits say nothing of the file
    return ::fchmod(::fileno(file.get()), info.st_mode & 0777) == 0;
}

bool ReplaceFile(const std::string& from, const std::string& to) {
    PathParent source;
    PathParent target;
    if (!source.Open(from) || !target.Open(to)) return false;
    // Below the confined directory neither name may be a link: a rename over one would put the
    // update's file where the link stood, and a link renamed into place would stand for the file.
    // What stands at the target is told by the handle held on it.
    if (source.NameIsLink()) return false;
    const int replaced = HoldNamedFile(target);
    struct stat info;
    if (target.confined() && replaced >= 0 && ::fstat(replaced, &info) == 0 && S_ISLNK(info.st_mode)) {
        CloseHeld(replaced);
        return false;
    }
    if (::renameat(source.fd(), source.name(), target.fd(), target.name()) != 0) {
        CloseHeld(replaced);
        return false;
    }
    ReleaseReplacedFile(replaced);
    ReportRename(from, to);
    return true;
}

// Names differ in case on POSIX, but a file system mounted from elsewhere may fold the case of
// letters: ASCII letters are folded, the safe side.
std::string SameFileKey(const std::string& path) {
    std::string key = path;
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

void FlushFilesToDisk(const std::vector<std::string>& paths, std::vector<bool>& flushed) {
    flushed.assign(paths.size(), false);
#ifdef __linux__
    if (paths.size() > 1) {
        std::vector<int> fds(paths.size(), -1);
        for (size_t i = 0; i < paths.size(); ++i) {
            PathParent parent;
            if (!parent.Open(paths[i])) continue;
            const int fd = ::openat(parent.fd(), parent.name(), O_RDONLY | O_CLOEXEC | parent.noFollow());
            struct stat info;
            if (fd < 0) continue;
            if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
                ::close(fd);
                continue;
            }
            fds[i] = fd;
        }
        FlushOpenFiles(fds, flushed);
        for (size_t i = 0; i < paths.size(); ++i) {
            if (fds[i] >= 0) ::close(fds[i]);
            if (flushed[i]) ReportDiskEvent(DiskEvent::FileFlushed, paths[i]);
        }
    }
#endif
    // A single file, or one whose flush above failed: file by file.
    for (size_t i = 0; i < paths.size(); ++i)
        if (!flushed[i]) flushed[i] = FlushFileToDisk(paths[i]);
}

bool FlushDirectory(const std::string& path) {
    PathParent parent;
    if (!parent.Open(path)) return false;
    const int directory = ::openat(parent.fd(), parent.name()[0] == '\0' ? "." : parent.name(),
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC | parent.noFollow());
    if (directory < 0) return false;
    const bool flushed = ::fsync(directory) == 0;
    ::close(directory);
    if (flushed) ReportDiskEvent(DiskEvent::DirectoryFlushed, path);
    return flushed;
}

bool KeepWrittenFilesOpenForTheirFlush() {
    return false;
}

void FlushDirectories(const std::vector<std::string>& paths) {
    ForEachSideBySide(paths.size(), kDirectoryFlushThreads, [&paths](size_t i) { FlushDirectory(paths[i]); });
}

bool GetWorkingDirectory(std::string& path) {
    std::vector<char> buffer(4096);
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) return false;
    return FromHostPath(buffer.data(), path);
}

bool GetOwnExecutablePath(std::string& path) {
    std::vector<char> buffer(4096);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return false;
    return FromHostPath(std::string(buffer.data(), static_cast<size_t>(length)), path);
}

}  // namespace orv
