#include "platform/LargeBuffer.h"

#include <sys/mman.h>

namespace orv {

LargeBuffer::LargeBuffer(size_t bytes) : size_(bytes) {
    if (bytes == 0) return;
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    madvise(memory, bytes, MADV_HUGEPAGE);  // a hint; without it the memory works all the same
    data_ = memory;
}

LargeBuffer::~LargeBuffer() {
    if (data_ != nullptr) munmap(data_, size_);
}

}  // namespace orv
