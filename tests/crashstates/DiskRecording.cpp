/*
 * Turns the disk events of a run into a list of operations with paths relative to the client's
 * folder. The constructor installs a watcher that converts and appends each event, Take hands the
 * list over, and the destructor removes the watcher.
 */
#include "tests/crashstates/DiskRecording.h"

#include <utility>

#include "platform/HostPath.h"

namespace orv::crash {

DiskRecorder::DiskRecorder(std::string clientDir) : clientDir_(std::move(clientDir)) {
    SetDiskEventWatcher([this](const DiskEventRecord& record) {
        Op op;
        op.kind = record.event;
        if (!Relative(record.path, op.path)) return;
        // A rename is recorded only if both names lie below the client; otherwise the whole event
        // is dropped.
        if (record.event == DiskEvent::Renamed && !Relative(record.from, op.from)) return;
        op.offset = record.offset;
        if (record.data != nullptr) op.data.assign(record.data, record.data + record.size);
        ops_.push_back(std::move(op));
    });
}

// The watcher holds a pointer to this object, so it must not stay installed after it.
DiskRecorder::~DiskRecorder() {
    SetDiskEventWatcher(nullptr);
}

std::vector<Op> DiskRecorder::Take() {
    return std::move(ops_);
}

bool DiskRecorder::Relative(const std::string& path, std::string& relative) const {
    if (path == clientDir_ || path == clientDir_ + "\\") {
        relative.clear();
        return true;
    }
    // The backslash is part of the comparison, so with "C:\client" a path in "C:\client2" is not
    // taken for one inside.
    if (path.compare(0, clientDir_.size() + 1, clientDir_ + "\\") != 0) return false;
    return ToHostPath(path.substr(clientDir_.size() + 1), relative);
}

std::string Describe(const Op& op) {
    switch (op.kind) {
        case DiskEvent::FileOpenedEmpty:
            return "open empty " + op.path;
        case DiskEvent::Wrote:
            return "write " + op.path + " [" + std::to_string(op.offset) + ", +" + std::to_string(op.data.size()) +
                   ")";
        case DiskEvent::FileFlushed:
            return "flush " + op.path;
        case DiskEvent::Renamed:
            return "rename " + op.from + " -> " + op.path;
        case DiskEvent::Removed:
            return "remove " + op.path;
        case DiskEvent::DirectoryMade:
            return "make directory " + op.path;
        case DiskEvent::DirectoryRemoved:
            return "remove directory " + op.path;
        case DiskEvent::DirectoryFlushed:
            // The client's own folder has an empty path and is shown as a dot.
            return "flush directory " + (op.path.empty() ? std::string(".") : op.path);
    }
    return "?";
}

}  // namespace orv::crash
