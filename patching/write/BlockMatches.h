#pragma once
// The delta writer's first pass: the long stretches that the new file shares with the old one,
// found by looking up a rolling hash of the new file's bytes among the hashes of the old file's
// blocks and followed on while the offset holds. What it finds needs no suffix array search;
// most of a mostly unchanged file is found here in one linear pass.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "patching/write/DeltaCover.h"
#include "platform/LargeBuffer.h"

namespace orv {

// The hashes of the old file's blocks, kBlockSize bytes at every kBlockSize-th position. Read
// only once built, so that several searches can share it.
class BlockIndex {
  public:
    static constexpr int64_t kBlockSize = 128;

    // May throw std::bad_alloc.
    explicit BlockIndex(std::span<const uint8_t> old);
    // The start of an old block whose hash is hash, or -1. The first such block of the file when
    // several share it, so the answer depends only on the file.
    int64_t Find(uint64_t hash) const;
    // Starts fetching into the cache what Find(hash) reads first.
    void Prefetch(uint64_t hash) const;

  private:
    // Open addressing by hash. A slot holds half of its block's hash beside the block's number,
    // in 8 bytes, so that the table is half as large as with the whole hash (fewer cache misses
    // and pages to fill); where the halves agree, the whole hash is made again from the block's
    // bytes to tell.
    struct Slot {
        uint32_t tag = 0;
        uint32_t blockPlusOne = 0;  // 0: empty
    };
    bool Holds(const Slot& slot, uint64_t hash) const;

    const uint8_t* old_ = nullptr;
    // Tens of MB for a large file, in huge pages where the host has them: filled in 4 KiB pages,
    // the table cost thousands of page faults, a noticeable share of the writer's time.
    std::unique_ptr<LargeBuffer> slotMemory_;
    Slot* slots_ = nullptr;
    size_t slotCount_ = 0;
    unsigned shift_ = 0;
    // Eight bits for each slot, in words of 64; each old block's hash sets two bits in one
    // word. Most lookups end in it, and it is small enough to stay in the cache; with two bits
    // a hash that is not there seldom passes, which would cost a read of the table.
    std::vector<uint64_t> filter_;
    unsigned filterShift_ = 0;
};

// The hash that BlockIndex keys on, of kBlockSize bytes at data.
uint64_t BlockHash(const uint8_t* data);

// Whether old under offset (old position minus new position) agrees with most of the new
// bytes from at on: such bytes cost little in the diff stream (a changed address, a changed
// constant among equal code), so a match goes on over them and no other match is looked for.
constexpr int64_t kHoldWindow = 32;
constexpr int64_t kHoldAgreeing = 24;
bool OffsetHolds(std::span<const uint8_t> oldData, std::span<const uint8_t> newData, int64_t at, int64_t end,
                 int64_t offset);
// The same for the bytes before at, back to begin at most.
bool OffsetHoldsBefore(std::span<const uint8_t> oldData, std::span<const uint8_t> newData, int64_t at,
                       int64_t begin, int64_t offset);

// The matches that hold at least kBlockSize equal bytes and lie in new bytes [begin, end), in
// order and not overlapping. Each is extended backwards and forwards as long as the offset
// holds, within [begin, end) and not into the match before.
std::vector<DeltaCover> FindBlockMatches(std::span<const uint8_t> oldData, std::span<const uint8_t> newData,
                                         const BlockIndex& index, int64_t begin, int64_t end);

}  // namespace orv
