#include "platform/InstallLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/posix/PathParent.h"

namespace orv {
namespace {

// The holder removes the file before it lets go of the lock. A patcher that opened the file just
// before that removal can then lock a file that no longer has a name; it must notice that and
// start again on the file that now stands at the path, or two patchers would both hold "the" lock.
bool StillNamed(int fd, int directory, const char* name) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// The locked file, and the directory that holds it, held open until the lock is let go.
struct Handles {
    int file;
    int directory;
    std::string name;
};

}  // namespace

void InstallLock::Release() {
    if (handle_ == -1) return;
    auto* handles = reinterpret_cast<Handles*>(handle_);
    // Removed while still locked, so nobody can lock this file and then find it gone unnoticed;
    // from the directory it was made in, whatever has been renamed or swapped above it since, and
    // only the lock file itself, never what has taken its name.
    if (StillNamed(handles->file, handles->directory, handles->name.c_str()))
        ::unlinkat(handles->directory, handles->name.c_str(), 0);
    ::close(handles->file);
    if (handles->directory != AT_FDCWD) ::close(handles->directory);
    delete handles;
    handle_ = -1;
}

InstallLockResult AcquireInstallLock(const std::string& installDir, InstallLock& lock) {
    lock.Release();
    const std::string path = installDir + kInstallLockFileName;
    for (int attempt = 0; attempt < 8; ++attempt) {
        PathParent parent;
        if (!parent.Open(path)) return InstallLockResult::Failed;
        // Opened for reading only, which is all a lock needs: a file that is already there (a
        // hard link planted at the name) is never written. A link or a pipe there is refused.
        const int fd = ::openat(parent.fd(), parent.name(),
                                O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
        if (fd == -1) return InstallLockResult::Failed;
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return InstallLockResult::Failed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const bool held = errno == EWOULDBLOCK;
            ::close(fd);
            return held ? InstallLockResult::HeldByAnother : InstallLockResult::Failed;
        }
        if (StillNamed(fd, parent.fd(), parent.name())) {
            const int directory = parent.fd() == AT_FDCWD ? AT_FDCWD : ::dup(parent.fd());
            lock.handle_ = reinterpret_cast<intptr_t>(new Handles{fd, directory, parent.name()});
            return InstallLockResult::Acquired;
        }
        ::close(fd);
    }
    return InstallLockResult::Failed;
}

}  // namespace orv
