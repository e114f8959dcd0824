#pragma once
// The delta writer's second pass: the longest match of some new bytes anywhere in the parts of
// the old file that the first pass left unmatched, by binary search over their sorted suffixes.
// Only those parts are sorted, which is what keeps time and memory low on mostly unchanged files.

#include <divsufsort.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/LargeBuffer.h"

namespace orv {

struct OldPiece {
    int64_t begin = 0, end = 0;  // old bytes [begin, end)
};

class SuffixSearch {
  public:
    // How many bytes MayMatch looks at.
    static constexpr int64_t kFilterLength = 12;

    // Sorts the suffixes of the old pieces laid end to end (ordered, not overlapping). False when
    // memory runs out. Keeps references to old, which must outlive the search.
    bool Build(std::span<const uint8_t> old, const std::vector<OldPiece>& pieces);

    // The length of the longest match found for target, and its old position: of the suffixes
    // that match as far, among the nearest few in sorted order, the one closest to preferredOld.
    // Matches never run from one piece into the next. Safe to call from several threads at once.
    int64_t LongestMatch(const uint8_t* target, int64_t targetSize, int64_t preferredOld,
                         int64_t& oldPos) const;

    // False when no old position in the pieces begins with the kFilterLength bytes at target, so
    // no match that long exists; true when one may. Most searched positions have no such match,
    // and this answers far sooner than the search would.
    bool MayMatch(const uint8_t* target) const;
    // Starts fetching into the cache what MayMatch(target) reads.
    void Prefetch(const uint8_t* target) const;

  private:
    int64_t OldPosition(int64_t textPos) const;
    size_t KeyAt(int64_t textPos) const;
    int64_t BucketStart(size_t key) const;

    const uint8_t* old_ = nullptr;
    int64_t oldSize_ = 0;
    std::vector<uint8_t> copy_;  // the pieces end to end, unless they are the whole file
    const uint8_t* text_ = nullptr;
    int64_t textSize_ = 0;
    std::unique_ptr<LargeBuffer> suffixBuffer_;
    const saidx_t* suffixes_ = nullptr;
    // Where each two-byte prefix starts among the sorted suffixes; empty for a short text.
    std::vector<int64_t> bucketStart_;
    std::vector<int64_t> pieceText_, pieceOld_;  // where each piece starts in the text and in old
    // Words of 64 bits, four to eight bits for each of the pieces' bytes (more would raise the
    // peak memory, which the suffix array sets); the kFilterLength bytes that begin at each of
    // them set two bits in one word.
    std::vector<uint64_t> filter_;
    unsigned filterShift_ = 0;
};

}  // namespace orv
