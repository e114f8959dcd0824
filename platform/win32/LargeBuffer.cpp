#include "platform/LargeBuffer.h"

#include <cstdlib>

namespace orv {

// The Windows heap serves large blocks straight from VirtualAlloc, whose pages are backed only
// when first written. Large pages would need a privilege that players' accounts do not hold.
LargeBuffer::LargeBuffer(size_t bytes) : data_(std::malloc(bytes == 0 ? 1 : bytes)) {}

LargeBuffer::~LargeBuffer() {
    std::free(data_);
}

}  // namespace orv
