#include "patching/write/NearbyOffset.h"

#include <algorithm>
#include <cstring>

namespace orv {

int ZeroBytes(uint64_t x) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    const uint64_t nonZero = ((x & kLow7) + kLow7) | x;  // top bit of each byte: it is not zero
    // The eight top bits moved to the bottom of their bytes and summed into the top byte by one
    // multiplication: without a popcount instruction in the target, std::popcount is a call.
    return 8 - static_cast<int>(((nonZero & ~kLow7) >> 7) * 0x0101010101010101ull >> 56);
}

int64_t EqualBytes(const uint8_t* a, const uint8_t* b, int64_t length) {
    // Sixteen bytes at a time, each lane counting its equal bytes; GCC and Clang turn the vector
    // type into the processor's vector instructions. The lanes are summed after at most
    // kChunksPerSum chunks, two words of eight lanes each by one multiplication: while the eight
    // lanes of a word sum to less than 256, the top byte of the product is their sum.
    using Lanes = uint8_t __attribute__((vector_size(16)));
    constexpr int64_t kChunksPerSum = 31;  // 8 lanes of at most 31 each: 248
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    int64_t equal = 0, i = 0;
    while (length - i >= 16) {
        const int64_t chunks = std::min<int64_t>((length - i) / 16, kChunksPerSum);
        Lanes counts = {};
        for (int64_t chunk = 0; chunk < chunks; ++chunk, i += 16) {
            Lanes x, y;
            std::memcpy(&x, a + i, 16);
            std::memcpy(&y, b + i, 16);
            counts -= reinterpret_cast<Lanes>(x == y);  // an equal pair gives all ones: minus -1
        }
        uint64_t words[2];
        std::memcpy(words, &counts, sizeof words);
        equal += static_cast<int64_t>((words[0] * kOnes >> 56) + (words[1] * kOnes >> 56));
    }
    for (; i < length; ++i)
        equal += a[i] == b[i] ? 1 : 0;
    return equal;
}

namespace {

// Candidates are counted a piece at a time, so that one that can no longer beat the best is left
// as soon as that shows: most offsets agree by chance only, and are left after a piece or two.
constexpr int64_t kCountPiece = 64;

// How many of the length bytes at a and b are equal, when that is more than floor; floor or less
// when it cannot be.
int64_t EqualBytesAbove(const uint8_t* a, const uint8_t* b, int64_t length, int64_t floor) {
    int64_t equal = 0;
    for (int64_t i = 0; i < length; i += kCountPiece) {
        const int64_t piece = std::min(kCountPiece, length - i);
        equal += EqualBytes(a + i, b + i, piece);
        if (equal + (length - i - piece) <= floor) return floor;
    }
    return equal;
}

}  // namespace

int64_t NearbyOffset(std::span<const uint8_t> oldData, std::span<const uint8_t> newData, int64_t at,
                     int64_t length, int64_t offset) {
    const uint8_t* old = oldData.data();
    const uint8_t* cur = newData.data() + at;
    const int64_t oldSize = static_cast<int64_t>(oldData.size());
    const int64_t held = EqualBytes(old + at + offset, cur, length);
    if (length - held < kNearbyMinDiffering) return offset;
    int64_t best = held + kNearbyGain - 1, bestOffset = offset;
    // Nearest first, so that of equally good offsets the one closest to the match's wins.
    for (int64_t distance = 1; distance <= kNearbyReach; ++distance)
        for (const int64_t candidate : {offset - distance, offset + distance}) {
            if (at + candidate < 0 || at + candidate + length > oldSize) continue;
            const int64_t equal = EqualBytesAbove(old + at + candidate, cur, length, best);
            if (equal > best) {
                best = equal;
                bestOffset = candidate;
            }
        }
    return bestOffset;
}

}  // namespace orv
