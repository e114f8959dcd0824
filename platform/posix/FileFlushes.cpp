#include "platform/posix/FileFlushes.h"

#ifdef __linux__

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/SideBySide.h"

namespace orv {
namespace {

// Below this much unwritten data in the whole system the file systems are flushed whole: the
// update's own files are at most 16 MiB a batch, and the rest then costs the flush little.
constexpr int64_t kMostUnwrittenForWholeFlush = int64_t{64} << 20;

// At most this many flushes wait for the disk at once. The file system gathers the flushes that
// wait together into one commit of its journal; more threads gain nothing on a disk that commits
// one journal at a time.
constexpr size_t kFlushThreads = 16;

// The data the system has yet to write to its disks (Dirty and Writeback of /proc/meminfo), in
// bytes; -1 when it cannot be read.
int64_t UnwrittenBytesOfTheSystem() {
    std::FILE* meminfo = std::fopen("/proc/meminfo", "re");
    if (meminfo == nullptr) return -1;
    int64_t total = 0;
    int found = 0;
    char line[128];
    while (std::fgets(line, sizeof line, meminfo) != nullptr) {
        long long kibibytes = 0;
        if (std::sscanf(line, "Dirty: %lld kB", &kibibytes) == 1 ||
            std::sscanf(line, "Writeback: %lld kB", &kibibytes) == 1) {
            total += int64_t{kibibytes} << 10;
            ++found;
        }
    }
    std::fclose(meminfo);
    return found == 2 ? total : -1;
}

}  // namespace

// One flush of each file system that holds some of the files.
void FlushByFileSystems(const std::vector<int>& fds, std::vector<bool>& flushed) {
    struct FileSystemFlush {
        dev_t device;
        bool flushed;
    };
    std::vector<FileSystemFlush> systems;
    std::vector<dev_t> devices(fds.size(), 0);
    for (size_t i = 0; i < fds.size(); ++i) {
        struct stat info;
        if (fds[i] < 0 || ::fstat(fds[i], &info) != 0) continue;
        devices[i] = info.st_dev;
        const auto known = std::find_if(systems.begin(), systems.end(), [&info](const FileSystemFlush& s) {
            return s.device == info.st_dev;
        });
        if (known == systems.end()) systems.push_back({info.st_dev, ::syncfs(fds[i]) == 0});
    }
    for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i] < 0) continue;
        const auto system = std::find_if(systems.begin(), systems.end(),
                                         [&](const FileSystemFlush& s) { return s.device == devices[i]; });
        // The flush of the file system may have met a write error of this file and told it to
        // another caller (or, on older kernels, to none): the file's own record of write errors
        // since it was opened says whether its data really reached the disk. Its pages are clean
        // by now, so this waits for nothing.
        flushed[i] = system != systems.end() && system->flushed &&
                     ::sync_file_range(fds[i], 0, 0,
                                       SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                           SYNC_FILE_RANGE_WAIT_AFTER) == 0;
    }
}

// Each file on its own: write-back is started for all of them first, so that the disk sees them
// in one stream, then the flushes wait side by side.
void FlushSideBySide(const std::vector<int>& fds, std::vector<bool>& flushed) {
    for (const int fd : fds)
        if (fd >= 0) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    std::vector<char> done(fds.size(), 0);  // not vector<bool>: the threads write side by side
    ForEachSideBySide(fds.size(), kFlushThreads,
                      [&fds, &done](size_t i) { done[i] = fds[i] >= 0 && ::fdatasync(fds[i]) == 0; });
    for (size_t i = 0; i < fds.size(); ++i)
        flushed[i] = done[i] != 0;
}

void FlushOpenFiles(const std::vector<int>& fds, std::vector<bool>& flushed) {
    flushed.assign(fds.size(), false);
    const int64_t unwritten = UnwrittenBytesOfTheSystem();
    if (unwritten >= 0 && unwritten <= kMostUnwrittenForWholeFlush)
        FlushByFileSystems(fds, flushed);
    else
        FlushSideBySide(fds, flushed);
}

}  // namespace orv

#endif  // __linux__
