#include "platform/DiskSpace.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include "platform/HostPath.h"

namespace orv {

bool GetVolumeSpace(const std::string& directory, VolumeSpace& out) {
    std::string hostPath;
    struct statvfs info {};
    if (!ToHostPath(directory, hostPath) || ::statvfs(hostPath.c_str(), &info) != 0) return false;
    // f_bavail, not f_bfree: the blocks kept for root are not there for a player's update.
    out.freeBytes = uint64_t{info.f_bavail} * info.f_frsize;
    out.blockSize = info.f_frsize;
    return true;
}

int64_t FileSizeAt(const std::string& path) {
    std::string hostPath;
    struct stat info {};
    if (!ToHostPath(path, hostPath) || ::stat(hostPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return static_cast<int64_t>(info.st_size);
}

}  // namespace orv
