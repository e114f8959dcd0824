// The parts of the open stream that are the same on every host; the rest is in the host's
// FileSystem.cpp.
#include <cstdio>
#include <utility>

#include "platform/FileSystem.h"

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

bool File::Close() {
    if (stream_ == nullptr) return false;
    const bool ok = std::fclose(stream_) == 0;
    stream_ = nullptr;
    return ok;
}

}  // namespace orv
