#include "platform/LargeBuffer.h"

#include <sys/mman.h>

#include <cstdlib>

namespace orv {

namespace {
constexpr size_t kHugePage = 2 << 20;
constexpr size_t kHugeFrom = 2 << 20;  // smaller buffers are not worth a huge page
}  // namespace

LargeBuffer::LargeBuffer(size_t bytes) {
    if (bytes < kHugeFrom) {
        data_ = std::malloc(bytes == 0 ? 1 : bytes);
        return;
    }
    if (posix_memalign(&data_, kHugePage, bytes) != 0) {
        data_ = nullptr;
        return;
    }
    madvise(data_, bytes, MADV_HUGEPAGE);  // a hint; without it the memory works all the same
}

LargeBuffer::~LargeBuffer() {
    std::free(data_);
}

}  // namespace orv
