#include "patching/apply/OldImage.h"

#include <algorithm>
#include <climits>
#include <new>

namespace orv {
namespace {

// The tuples of a patch point into the old file all over, each at a range of a few kilobytes
// that is seldom asked for again: each range is read when asked for, exactly, and not ahead
// (reading ahead, or keeping pages of the file, read the file several times over), in pieces of
// at most this size.
constexpr int32_t kWindowBytes = 256 << 10;

}  // namespace

DeltaResult OldFileWindow::Open(const std::string& path) {
    path_ = path;
    if (path.empty()) return {};
    file_ = OpenFile(path, "rb");
    const int64_t length = file_ ? file_.Size() : -1;
    // Positions in the patch are 32-bit, so a larger old file cannot be patched either.
    if (length < 0 || length > INT32_MAX) return ReadFailure();
    size_ = static_cast<int32_t>(length);
    // Unbuffered: every read goes straight into the window, with no copy through the stream's own.
    std::setvbuf(file_.get(), nullptr, _IONBF, 0);
    window_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(std::min(size_, kWindowBytes))]);
    if (window_ == nullptr) return ReadFailure();
    return {};
}

bool OldFileWindow::Close() {
    window_.reset();
    return !file_ || file_.Close();
}

bool OldFileWindow::Load(int32_t position, int32_t length) {
    length = std::min(length, kWindowBytes);
    windowLength_ = 0;
    if (position != filePosition_ && !SeekFileTo(file_.get(), position)) return false;
    filePosition_ = -1;
    if (std::fread(window_.get(), 1, static_cast<size_t>(length), file_.get()) != static_cast<size_t>(length))
        return false;
    filePosition_ = position + length;
    windowStart_ = position;
    windowLength_ = length;
    return true;
}

const uint8_t* OldFileWindow::Bytes(int32_t position, int32_t length, int32_t& available) {
    const bool inside = position >= windowStart_ && position - windowStart_ < windowLength_;
    if (!inside && !Load(position, length)) return nullptr;
    const int32_t offset = position - windowStart_;
    available = std::min(length, windowLength_ - offset);
    return window_.get() + offset;
}

}  // namespace orv
