#include "platform/DiskSpace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/posix/PathParent.h"

namespace orv {

// Both look through the same confinement as every other operation: below the install directory
// a link is neither followed nor measured.
bool GetVolumeSpace(const std::string& directory, VolumeSpace& out) {
    PathParent parent;
    if (!parent.Open(directory)) return false;
    const int fd = ::openat(parent.fd(), parent.name()[0] == '\0' ? "." : parent.name(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC | parent.noFollow());
    if (fd < 0) return false;
    struct statvfs info {};
    const bool known = ::fstatvfs(fd, &info) == 0;
    ::close(fd);
    if (!known) return false;
    // f_bavail, not f_bfree: the blocks kept for root are not there for a player's update.
    out.freeBytes = uint64_t{info.f_bavail} * info.f_frsize;
    out.blockSize = info.f_frsize;
    return true;
}

int64_t FileSizeAt(const std::string& path) {
    PathParent parent;
    struct stat info {};
    if (!parent.Open(path) || !parent.StatName(info) || !S_ISREG(info.st_mode)) return -1;
    return static_cast<int64_t>(info.st_size);
}

}  // namespace orv
