#include "platform/posix/HandleTable.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace orv {
namespace {

constexpr rlim_t kReservedHandles = 1024;

}  // namespace

void ReserveHandleTable() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 2) return;
    const rlim_t handles = std::min(limit.rlim_cur, kReservedHandles);
    // A handle at the highest number grows the table to hold it; closing it leaves the table.
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe < 0) return;
    const int highest = ::fcntl(probe, F_DUPFD_CLOEXEC, static_cast<int>(handles - 1));
    if (highest >= 0) ::close(highest);
    ::close(probe);
}

}  // namespace orv
