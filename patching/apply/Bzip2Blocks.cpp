#include "patching/apply/Bzip2Blocks.h"

#include <array>
#include <cstring>

namespace orv {
namespace {

constexpr uint64_t kBlockMagic = 0x314159265359;
constexpr uint64_t kEndMagic = 0x177245385090;
constexpr uint64_t kStreamHeaderBits = 32;  // "BZh" and the level digit

// 64 bits from byte index on, most significant first; zeros behind the end.
uint64_t Load64(const uint8_t* bytes, size_t size, size_t index) {
    uint64_t word = 0;
    if (index + 8 <= size) {  // the common case, which the compiler makes one load
        for (size_t i = 0; i < 8; ++i)
            word = word << 8 | bytes[index + i];
        return word;
    }
    for (size_t i = 0; i < 8; ++i)
        word = word << 8 | (index + i < size ? bytes[index + i] : 0);
    return word;
}

// count bits from bit on, count from 0 (a block that ends on a byte boundary leaves none over)
// to 56.
uint64_t Bits(const uint8_t* bytes, size_t size, uint64_t bit, int count) {
    if (count == 0) return 0;
    const uint64_t word = Load64(bytes, size, bit / 8);
    return (word >> (64 - count - bit % 8)) & ((uint64_t{1} << count) - 1);
}

// For each byte value, which bit offsets (0 to 7) of a magic starting in the byte before it
// could put that value there: the block magic in bits 0 to 7, the end mark in bits 8 to 15.
// Only those offsets are checked in full, so the scan looks at most bytes once.
std::array<uint16_t, 256> MakeCandidateTable() {
    std::array<uint16_t, 256> table{};
    for (int shift = 0; shift < 8; ++shift) {
        table[(kBlockMagic >> (32 + shift)) & 0xFF] |= uint16_t(1u << shift);
        table[(kEndMagic >> (32 + shift)) & 0xFF] |= uint16_t(1u << (8 + shift));
    }
    return table;
}

uint32_t RotateLeft1(uint32_t value) {
    return value << 1 | value >> 31;
}

// Appends bits to a byte vector, most significant first.
class BitWriter {
  public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    void Put(uint64_t value, int count) {  // count at most 32
        pending_ = pending_ << count | (value & ((uint64_t{1} << count) - 1));
        pendingBits_ += count;
        while (pendingBits_ >= 8) {
            pendingBits_ -= 8;
            out_.push_back(static_cast<uint8_t>(pending_ >> pendingBits_));
        }
    }
    void PadToByte() {
        if (pendingBits_ > 0) Put(0, 8 - pendingBits_);
    }

  private:
    std::vector<uint8_t>& out_;
    uint64_t pending_ = 0;
    int pendingBits_ = 0;
};

}  // namespace

bool FindBzip2Blocks(const uint8_t* bytes, size_t size, std::vector<Bzip2Block>& blocks) {
    blocks.clear();
    if (size < 4 || std::memcmp(bytes, "BZh", 3) != 0 || bytes[3] < '1' || bytes[3] > '9') return false;
    static const std::array<uint16_t, 256> candidates = MakeCandidateTable();

    const uint64_t totalBits = uint64_t{size} * 8;
    std::vector<uint64_t> ends;
    for (size_t i = 0; i + 1 < size; ++i) {
        const uint16_t found = candidates[bytes[i + 1]];
        if (found == 0) continue;
        for (int shift = 0; shift < 8; ++shift) {
            const uint64_t bit = uint64_t{i} * 8 + shift;
            if (bit + 48 > totalBits) break;
            const bool blockCandidate = (found >> shift & 1) != 0;
            const bool endCandidate = (found >> (8 + shift) & 1) != 0;
            if (!blockCandidate && !endCandidate) continue;
            const uint64_t value = Bits(bytes, size, bit, 48);
            if (blockCandidate && value == kBlockMagic) {
                Bzip2Block block;
                block.startBit = bit;
                blocks.push_back(block);
            } else if (endCandidate && value == kEndMagic) {
                ends.push_back(bit);
            }
        }
    }
    // One end mark, its 32-bit CRC and at most 7 bits of padding closing the bytes; the first
    // block right behind the stream header.
    if (ends.size() != 1 || (ends[0] + 48 + 32 + 7) / 8 != size || blocks.size() < 1 ||
        blocks.front().startBit != kStreamHeaderBits || blocks.back().startBit + 48 + 32 > ends[0]) {
        blocks.clear();
        return false;
    }
    uint32_t combined = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        blocks[i].endBit = i + 1 < blocks.size() ? blocks[i + 1].startBit : ends[0];
        blocks[i].crc = static_cast<uint32_t>(Bits(bytes, size, blocks[i].startBit + 48, 32));
        combined = RotateLeft1(combined) ^ blocks[i].crc;
    }
    if (combined != static_cast<uint32_t>(Bits(bytes, size, ends[0] + 48, 32))) {
        blocks.clear();
        return false;
    }
    return true;
}

void WrapBzip2Block(const uint8_t* bytes, size_t size, const Bzip2Block& block, std::vector<uint8_t>& out) {
    out.assign(bytes, bytes + 4);  // "BZh" and the level digit
    const uint64_t bitCount = block.endBit - block.startBit;
    const size_t first = block.startBit / 8;
    const int shift = block.startBit % 8;
    const size_t wholeBytes = bitCount / 8;
    // Whole bytes first, each put together from two source bytes when the block is not aligned;
    // the block never reaches the stream's last byte, so the second source byte is always there.
    const size_t start = out.size();
    out.resize(start + wholeBytes);
    if (shift == 0) {
        std::memcpy(out.data() + start, bytes + first, wholeBytes);
    } else {
        for (size_t i = 0; i < wholeBytes; ++i)
            out[start + i] = static_cast<uint8_t>(bytes[first + i] << shift | bytes[first + i + 1] >> (8 - shift));
    }
    BitWriter writer(out);
    const int leftover = static_cast<int>(bitCount % 8);
    writer.Put(Bits(bytes, size, block.startBit + wholeBytes * 8, leftover), leftover);
    writer.Put(kEndMagic >> 24, 24);
    writer.Put(kEndMagic, 24);
    writer.Put(block.crc, 32);
    writer.PadToByte();
}

}  // namespace orv
