// The parts of the open stream that are the same on every host; the rest is in the host's
// FileSystem.cpp.
#include <cstdio>
#include <utility>

#include "platform/FileSystem.h"
#include "platform/FlushBehind.h"

namespace orv {

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (stream_ != nullptr) std::fclose(stream_);
        stream_ = other.stream_;
        path_ = std::move(other.path_);
        other.stream_ = nullptr;
    }
    return *this;
}

File::~File() {
    if (stream_ != nullptr) std::fclose(stream_);
}

bool File::Write(const void* data, size_t size) {
    if (stream_ == nullptr) return false;
    if (size == 0) return true;
    DiskEventRecord record;
    if (DiskEventsWatched()) {
        record.event = DiskEvent::Wrote;
        record.path = path_;
        record.offset = Position();
        record.data = static_cast<const uint8_t*>(data);
        record.size = size;
    }
    if (std::fwrite(data, 1, size, stream_) != size) return false;
    if (record.event == DiskEvent::Wrote) ReportDiskEvent(record);
    return true;
}

bool File::FlushToDisk() {
    if (!WriteThrough()) return false;
    ReportDiskEvent(DiskEvent::FileFlushed, path_);
    return true;
}

void File::StartWriteBack() {
    if (stream_ != nullptr && std::fflush(stream_) == 0) StartFlushBehind(stream_);
}

bool File::Close() {
    if (stream_ == nullptr) return false;
    // A write that failed on the way (in an earlier flush of the stream's buffer) fails the close.
    const bool failedBefore = std::ferror(stream_) != 0;
    const bool ok = std::fclose(stream_) == 0 && !failedBefore;
    stream_ = nullptr;
    return ok;
}

bool FlushFileToDisk(const std::string& path) {
    File file = OpenFile(path, "r+b");  // Windows flushes only through a handle that may write
    return file && file.FlushToDisk() && file.Close();
}

}  // namespace orv
