#pragma once
// The blocks of one bzip2 stream held in memory. Each block starts with a 48-bit magic at any
// bit offset; found by that magic, every block can be re-wrapped as a one-block stream of its
// own and decoded apart from the others, so that several cores share one stream.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv {

struct Bzip2Block {
    uint64_t startBit = 0;  // the block's magic
    uint64_t endBit = 0;    // the next block's magic, or the end-of-stream mark
    uint32_t crc = 0;       // the block's own CRC, stored behind its magic
};

// The blocks of the stream that fills bytes exactly: "BZh" and a level digit, the first block
// right behind them, one end-of-stream mark whose CRC and padding end in the last byte. False
// when the bytes are not such a stream, or when the CRC of the whole stream, computed from the
// block CRCs found, differs from the stored one: a false magic inside the compressed data must
// never split the stream in the wrong place.
bool FindBzip2Blocks(const uint8_t* bytes, size_t size, std::vector<Bzip2Block>& blocks);

// The block as a stream of its own: "BZh" with the whole stream's level digit, the block's bits
// byte-aligned, the end-of-stream mark and the block's CRC as the stream's CRC. bytes and size are
// the whole stream's; replaces out.
void WrapBzip2Block(const uint8_t* bytes, size_t size, const Bzip2Block& block, std::vector<uint8_t>& out);

}  // namespace orv
