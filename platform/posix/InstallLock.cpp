#include "platform/InstallLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/HostPath.h"

namespace orv {
namespace {

// The holder removes the file before it lets go of the lock. A patcher that opened the file just
// before that removal can then lock a file that no longer has a name; it must notice that and
// start again on the file that now stands at the path, or two patchers would both hold "the" lock.
bool StillNamedByPath(int fd, const std::string& hostPath) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::stat(hostPath.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

void InstallLock::Release() {
    if (handle_ == -1) return;
    // Removed while still locked, so nobody can lock this file and then find it gone unnoticed.
    ::unlink(hostPath_.c_str());
    ::close(static_cast<int>(handle_));
    handle_ = -1;
}

InstallLockResult AcquireInstallLock(const std::string& installDir, InstallLock& lock) {
    lock.Release();
    std::string hostPath;
    if (!ToHostPath(installDir + kInstallLockFileName, hostPath)) return InstallLockResult::Failed;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(hostPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd == -1) return InstallLockResult::Failed;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const bool held = errno == EWOULDBLOCK;
            ::close(fd);
            return held ? InstallLockResult::HeldByAnother : InstallLockResult::Failed;
        }
        if (StillNamedByPath(fd, hostPath)) {
            lock.handle_ = fd;
            lock.hostPath_ = std::move(hostPath);
            return InstallLockResult::Acquired;
        }
        ::close(fd);
    }
    return InstallLockResult::Failed;
}

}  // namespace orv
