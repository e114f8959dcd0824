#include "platform/FileSystem.h"

#include <utility>

namespace orv {
namespace {

DiskEventWatcher& Watcher() {
    static DiskEventWatcher watcher;
    return watcher;
}

}  // namespace

void SetDiskEventWatcher(DiskEventWatcher watcher) {
    Watcher() = std::move(watcher);
}

void ReportDiskEvent(DiskEvent event, const std::string& path) {
    if (Watcher()) Watcher()(event, path);
}

}  // namespace orv
