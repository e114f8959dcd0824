#include "patching/write/BlockMatches.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "patching/write/ScanPrefetch.h"

namespace orv {
namespace {

constexpr uint64_t kMultiplier = 0x100000001B3ull;  // odd, so every byte moves every bit above it
constexpr uint64_t kMix = 0x9E3779B97F4A7C15ull;

// kMultiplier to the power kBlockSize - 1: the weight of the byte that leaves the window.
constexpr uint64_t LeavingWeight() {
    uint64_t weight = 1;
    for (int64_t i = 1; i < BlockIndex::kBlockSize; ++i)
        weight *= kMultiplier;
    return weight;
}
constexpr uint64_t kLeavingWeight = LeavingWeight();

// The hash of the window one byte on: leaving drops out at its front, entering joins at its end.
uint64_t RollHash(uint64_t hash, uint8_t leaving, uint8_t entering) {
    return (hash - leaving * kLeavingWeight) * kMultiplier + entering;
}
static_assert(BlockIndex::kBlockSize % 4 == 0, "BlockHash sums four interleaved polynomials");

// The old file's blocks are hashed this many at a time, and their slots fetched into the cache
// together before any is filled: one wait for memory instead of one for each block.
constexpr int64_t kHashBatch = 16;

// The two bits of its filter word that a hash sets; the word is chosen by the hash's top bits
// under kMix, these by other bits, so that the two choices do not follow each other.
uint64_t FilterBits(uint64_t hash) {
    const uint64_t mixed = hash * 0xC2B2AE3D27D4EB4Full;
    return uint64_t{1} << (mixed >> 58) | uint64_t{1} << (mixed >> 52 & 63);
}

// Past this many equal bytes a match is most likely a long one (most of a file that changed
// little is a few long runs), and the rest is compared a chunk at a time by the C library's
// memcmp, which uses the widest instructions the processor has; word by word only in the chunk
// where the bytes differ. Short matches, the most common by far, never pay for the call.
constexpr int64_t kShortMatch = 32;
constexpr int64_t kCompareChunk = 256;

// How many of the first limit bytes of a and b agree, a word at a time.
int64_t WordwiseMatch(const uint8_t* a, const uint8_t* b, int64_t limit) {
    int64_t i = 0;
    for (; i + 8 <= limit; i += 8) {
        uint64_t wordA, wordB;
        std::memcpy(&wordA, a + i, 8);
        std::memcpy(&wordB, b + i, 8);
        if (wordA != wordB) {
            if constexpr (std::endian::native == std::endian::little)
                return i + std::countr_zero(wordA ^ wordB) / 8;
            break;
        }
    }
    while (i < limit && a[i] == b[i])
        ++i;
    return i;
}

// How many of the limit bytes before aEnd and bEnd agree, counted from the end, a word at a time.
int64_t WordwiseMatchBefore(const uint8_t* aEnd, const uint8_t* bEnd, int64_t limit) {
    int64_t i = 0;
    for (; i + 8 <= limit; i += 8) {
        uint64_t wordA, wordB;
        std::memcpy(&wordA, aEnd - i - 8, 8);
        std::memcpy(&wordB, bEnd - i - 8, 8);
        if (wordA != wordB) {
            if constexpr (std::endian::native == std::endian::little)
                return i + std::countl_zero(wordA ^ wordB) / 8;
            break;
        }
    }
    while (i < limit && aEnd[-1 - i] == bEnd[-1 - i])
        ++i;
    return i;
}

}  // namespace

bool OffsetHolds(std::span<const uint8_t> oldData, std::span<const uint8_t> newData, int64_t at, int64_t end,
                 int64_t offset) {
    const int64_t oldAt = at + offset;
    if (at + kHoldWindow > end || oldAt < 0 || oldAt + kHoldWindow > static_cast<int64_t>(oldData.size()))
        return false;
    int64_t agreeing = 0;
    for (int64_t i = 0; i < kHoldWindow; ++i)
        agreeing += newData[at + i] == oldData[oldAt + i] ? 1 : 0;
    return agreeing >= kHoldAgreeing;
}

bool OffsetHoldsBefore(std::span<const uint8_t> oldData, std::span<const uint8_t> newData, int64_t at,
                       int64_t begin, int64_t offset) {
    const int64_t oldAt = at + offset;
    if (at - kHoldWindow < begin || oldAt - kHoldWindow < 0 || oldAt > static_cast<int64_t>(oldData.size()))
        return false;
    int64_t agreeing = 0;
    for (int64_t i = 1; i <= kHoldWindow; ++i)
        agreeing += newData[at - i] == oldData[oldAt - i] ? 1 : 0;
    return agreeing >= kHoldAgreeing;
}

// The hash is the polynomial sum of data[i] * kMultiplier^(kBlockSize - 1 - i). Summed byte by
// byte, each step waits for the one before; summed as four interleaved polynomials in
// kMultiplier^4 and joined at the end, the same value comes out about four times as fast.
uint64_t BlockHash(const uint8_t* data) {
    constexpr uint64_t kStride = kMultiplier * kMultiplier * kMultiplier * kMultiplier;
    uint64_t lane0 = 0, lane1 = 0, lane2 = 0, lane3 = 0;  // in registers, not an array
    for (int64_t i = 0; i < BlockIndex::kBlockSize; i += 4) {
        lane0 = lane0 * kStride + data[i];
        lane1 = lane1 * kStride + data[i + 1];
        lane2 = lane2 * kStride + data[i + 2];
        lane3 = lane3 * kStride + data[i + 3];
    }
    return ((lane0 * kMultiplier + lane1) * kMultiplier + lane2) * kMultiplier + lane3;
}

BlockIndex::BlockIndex(std::span<const uint8_t> old) : old_(old.data()) {
    static_assert(INT32_MAX / kBlockSize < UINT32_MAX,
                  "block numbers of the files the writer takes fit in a slot");
    const int64_t blocks = static_cast<int64_t>(old.size()) / kBlockSize;
    const unsigned bits =
        std::max(4u, static_cast<unsigned>(std::bit_width(static_cast<uint64_t>(blocks))) + 1);
    shift_ = 64 - bits;
    slotCount_ = size_t{1} << bits;
    slotMemory_ = std::make_unique<LargeBuffer>(slotCount_ * sizeof(Slot));
    if (slotMemory_->data() == nullptr) throw std::bad_alloc();
    slots_ = static_cast<Slot*>(slotMemory_->data());
    std::uninitialized_fill_n(slots_, slotCount_, Slot{});
    filterShift_ = 64 - (bits + 3 - 6);
    filter_.assign(size_t{1} << (bits + 3 - 6), 0);
    const size_t mask = slotCount_ - 1;
    uint64_t hashes[kHashBatch];
    for (int64_t first = 0; first < blocks; first += kHashBatch) {
        const int64_t count = std::min(kHashBatch, blocks - first);
        for (int64_t k = 0; k < count; ++k) {
            hashes[k] = BlockHash(old.data() + (first + k) * kBlockSize);
            __builtin_prefetch(&slots_[(hashes[k] * kMix) >> shift_], 1);
        }
        // In the order of the blocks, so that the first of equal blocks is the one kept.
        for (int64_t k = 0; k < count; ++k) {
            const uint64_t hash = hashes[k];
            filter_[(hash * kMix) >> filterShift_] |= FilterBits(hash);
            for (size_t slot = (hash * kMix) >> shift_;; slot = (slot + 1) & mask) {
                if (slots_[slot].blockPlusOne == 0) {
                    slots_[slot] = {static_cast<uint32_t>(hash >> 32), static_cast<uint32_t>(first + k + 1)};
                    break;
                }
                if (Holds(slots_[slot], hash)) break;  // the first block with this hash stays
            }
        }
    }
}

bool BlockIndex::Holds(const Slot& slot, uint64_t hash) const {
    return slot.tag == static_cast<uint32_t>(hash >> 32) &&
           BlockHash(old_ + int64_t{slot.blockPlusOne - 1} * kBlockSize) == hash;
}

void BlockIndex::Prefetch(uint64_t hash) const {
    __builtin_prefetch(&filter_[(hash * kMix) >> filterShift_]);
}

int64_t BlockIndex::Find(uint64_t hash) const {
    const uint64_t bits = FilterBits(hash);
    if ((filter_[(hash * kMix) >> filterShift_] & bits) != bits) return -1;
    const size_t mask = slotCount_ - 1;
    for (size_t slot = (hash * kMix) >> shift_; slots_[slot].blockPlusOne != 0; slot = (slot + 1) & mask)
        if (Holds(slots_[slot], hash)) return int64_t{slots_[slot].blockPlusOne - 1} * kBlockSize;
    return -1;
}

int64_t MatchLength(const uint8_t* a, int64_t aSize, const uint8_t* b, int64_t bSize) {
    const int64_t limit = std::min(aSize, bSize);
    const int64_t head = WordwiseMatch(a, b, std::min(limit, kShortMatch));
    if (head < kShortMatch) return head;
    int64_t i = head;
    while (i + kCompareChunk <= limit && std::memcmp(a + i, b + i, kCompareChunk) == 0)
        i += kCompareChunk;
    return i + WordwiseMatch(a + i, b + i, std::min(limit - i, kCompareChunk));
}

int64_t MatchLengthBefore(const uint8_t* aEnd, const uint8_t* bEnd, int64_t limit) {
    const int64_t tail = WordwiseMatchBefore(aEnd, bEnd, std::min(limit, kShortMatch));
    if (tail < kShortMatch) return tail;
    int64_t i = tail;
    while (i + kCompareChunk <= limit &&
           std::memcmp(aEnd - i - kCompareChunk, bEnd - i - kCompareChunk, kCompareChunk) == 0)
        i += kCompareChunk;
    return i + WordwiseMatchBefore(aEnd - i, bEnd - i, std::min(limit - i, kCompareChunk));
}

std::vector<DeltaCover> FindBlockMatches(std::span<const uint8_t> oldData, std::span<const uint8_t> newData,
                                         const BlockIndex& index, int64_t begin, int64_t end) {
    constexpr int64_t B = BlockIndex::kBlockSize;
    const uint8_t* old = oldData.data();
    const uint8_t* cur = newData.data();
    const int64_t oldSize = static_cast<int64_t>(oldData.size());
    std::vector<DeltaCover> covers;
    int64_t taken = begin;  // new bytes before this belong to an earlier cover

    // Takes the match of cur[at] and old[oldAt] forwards for as long as the offset holds; gives
    // its end, the end of its last run of equal bytes.
    auto takeForwards = [&](int64_t at, int64_t oldAt) {
        const int64_t start = at;
        const int64_t offset = oldAt - at;
        for (;;) {
            at += MatchLength(old + at + offset, oldSize - at - offset, cur + at, end - at);
            if (!OffsetHolds(oldData, newData, at, end, offset)) break;
            ++at;
        }
        covers.push_back({start, start + offset, at - start});
        return at;
    };

    int64_t window = begin;
    int64_t lastOffset = 0;
    uint64_t hash = end - begin >= B ? BlockHash(cur + begin) : 0;
    // The hash of the window kScanPrefetchAhead bytes on, whose filter word is fetched while this
    // window is looked up: the filter is larger than the processor's nearest caches, and most
    // windows cost little more than that read. Kept only while that window fits.
    int64_t ahead = window + kScanPrefetchAhead;
    uint64_t aheadHash = ahead + B <= end ? BlockHash(cur + ahead) : 0;
    while (window + B <= end) {
        if (ahead + B <= end) {
            index.Prefetch(aheadHash);
            if (ahead + B < end) aheadHash = RollHash(aheadHash, cur[ahead], cur[ahead + B]);
            ++ahead;
        }
        int64_t oldAt = index.Find(hash);
        if (oldAt >= 0 && std::memcmp(old + oldAt, cur + window, B) == 0) {
            // The index knows the first of equal blocks only; where the last match's offset
            // serves as well, it is kept, so that repeated code does not jump about.
            const int64_t kept = window + lastOffset;
            if (kept != oldAt && kept >= 0 && kept + B <= oldSize &&
                std::memcmp(old + kept, cur + window, B) == 0)
                oldAt = kept;
            // Backwards for as long as the offset holds and no earlier cover is reached, as
            // forwards: the old bytes such a stretch takes are then left out of the suffix
            // search, which sorts less, and the stretch costs little as diff bytes.
            int64_t back = 0;
            for (;;) {
                while (window - back > taken && oldAt - back > 0 &&
                       old[oldAt - back - 1] == cur[window - back - 1])
                    ++back;
                if (!OffsetHoldsBefore(oldData, newData, window - back, taken, oldAt - window)) break;
                ++back;
            }
            taken = takeForwards(window - back, oldAt - back);
            lastOffset = oldAt - window;
            window = taken;
            if (window + B <= end) hash = BlockHash(cur + window);
            ahead = window + kScanPrefetchAhead;
            if (ahead + B <= end) aheadHash = BlockHash(cur + ahead);
            continue;
        }
        if (window + B < end) hash = RollHash(hash, cur[window], cur[window + B]);
        ++window;
    }
    return covers;
}

}  // namespace orv
