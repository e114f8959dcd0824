/*
 * Keeps one process-wide watcher and passes disk events to it, with one mutex guarding both its
 * replacement and its calls. The helpers build a record only while a watcher is set.
 */
#include <mutex>
#include <utility>

#include "platform/FileSystem.h"

namespace orv {
namespace {

std::mutex g_watcherMutex;

// Callers hold g_watcherMutex while they use the reference.
DiskEventWatcher& Watcher() {
    static DiskEventWatcher watcher;
    return watcher;
}

}  // namespace

void SetDiskEventWatcher(DiskEventWatcher watcher) {
    std::lock_guard<std::mutex> lock(g_watcherMutex);
    Watcher() = std::move(watcher);
}

bool DiskEventsWatched() {
    std::lock_guard<std::mutex> lock(g_watcherMutex);
    return static_cast<bool>(Watcher());
}

void ReportDiskEvent(const DiskEventRecord& record) {
    std::lock_guard<std::mutex> lock(g_watcherMutex);
    // The watcher runs under the lock, so it gets one record at a time and must not call back into
    // these functions.
    if (Watcher()) Watcher()(record);
}

void ReportDiskEvent(DiskEvent event, const std::string& path) {
    if (!DiskEventsWatched()) return;
    DiskEventRecord record;
    record.event = event;
    record.path = path;
    ReportDiskEvent(record);
}

bool ReportedIfDone(bool done, DiskEvent event, const std::string& path) {
    if (done) ReportDiskEvent(event, path);
    return done;
}

void ReportRename(const std::string& from, const std::string& to) {
    if (!DiskEventsWatched()) return;
    DiskEventRecord record;
    record.event = DiskEvent::Renamed;
    record.path = to;
    record.from = from;
    ReportDiskEvent(record);
}

}  // namespace orv
