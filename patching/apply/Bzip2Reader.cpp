/*
 * Decodes one bzip2 stream piece by piece, taking compressed bytes from memory first and then,
 * when one is given, from an open file. Open must succeed before Read delivers anything, and Read
 * calls Refill whenever the decoder has used up its input. The end and a failure are both
 * remembered, so later reads do not enter the decoder again.
 */
#include "patching/apply/Bzip2Reader.h"

#include <algorithm>
#include <climits>
#include <new>

#include "patching/apply/Bzip2Memory.h"

namespace orv {
namespace {
constexpr size_t kFileBufferSize = 64 * 1024;
}  // namespace

Bzip2Reader::~Bzip2Reader() {
    if (open_) BZ2_bzDecompressEnd(&stream_);
}

int Bzip2Reader::Open(const uint8_t* bytes, size_t size, std::FILE* rest) {
    // Only the pointer is kept, so the bytes must outlive the reading.
    memory_ = bytes;
    memoryLeft_ = size;
    rest_ = rest;
    if (rest_ != nullptr) {
        fileBuffer_.reset(new (std::nothrow) uint8_t[kFileBufferSize]);
        if (fileBuffer_ == nullptr) return BZ_MEM_ERROR;
    }
    UseRecycledMemory(stream_);
    const int status = BZ2_bzDecompressInit(&stream_, 0, 0);
    open_ = status == BZ_OK;
    return status;
}

// Hands the decoder its next compressed bytes; false when there are none left.
bool Bzip2Reader::Refill() {
    if (memoryLeft_ > 0) {
        // avail_in is an unsigned int, so a larger buffer goes in over several refills.
        const size_t piece = std::min<size_t>(memoryLeft_, UINT_MAX);
        // The library never writes through next_in; its type only lacks the const.
        stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(memory_));
        stream_.avail_in = static_cast<unsigned>(piece);
        memory_ += piece;
        memoryLeft_ -= piece;
        return true;
    }
    if (rest_ == nullptr) return false;
    const size_t got = std::fread(fileBuffer_.get(), 1, kFileBufferSize, rest_);
    if (got == 0) return false;
    stream_.next_in = reinterpret_cast<char*>(fileBuffer_.get());
    stream_.avail_in = static_cast<unsigned>(got);
    return true;
}

int32_t Bzip2Reader::Read(uint8_t* buffer, int32_t n) {
    if (n < 0 || failed_ || !open_) return -1;
    if (ended_ || n == 0) return 0;
    stream_.next_out = reinterpret_cast<char*>(buffer);
    stream_.avail_out = static_cast<unsigned>(n);
    while (stream_.avail_out > 0) {
        // Refill replaces next_in, so it runs only once avail_in is 0. Even without new input the
        // decoder is called, as it may still hold output to deliver.
        const bool inputLeft = stream_.avail_in > 0 || Refill();
        const unsigned roomBefore = stream_.avail_out;
        const int status = BZ2_bzDecompress(&stream_);
        if (status == BZ_STREAM_END) {
            ended_ = true;
            break;
        }
        // Out of input with nothing more coming out: the stream was cut short.
        if (status != BZ_OK || (!inputLeft && stream_.avail_out == roomBefore)) {
            failed_ = true;
            return -1;
        }
    }
    // With n = 100 and 40 bytes of room left at the stream's end, this returns 60.
    return n - static_cast<int32_t>(stream_.avail_out);
}

}  // namespace orv
