#include "patching/write/SuffixSearch.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "patching/write/DeltaCover.h"

namespace orv {
namespace {

// Two-byte prefixes; the last byte of the text, a suffix of one byte, sorts first among those
// that begin with it, so it has a key of its own.
constexpr size_t kBuckets = 256 * 257;
size_t BucketKey(unsigned first, unsigned secondPlusOne) {
    return first * 257u + secondPlusOne;
}

// Below this many bytes of text the bucket table is not made: clearing and filling it would
// cost more than the two binary searches of each look-up that take its place, and the package
// builder sorts the old form of every changed archive member, most of them small.
constexpr int64_t kBucketTableMin = int64_t{4} * kBuckets;

// How many suffixes on either side of a longest match are weighed against it, for matches of
// the lengths in between these: a shorter one is not taken anyway, a longer one seldom stands
// in several places by chance, and weighing it costs in proportion to its length.
constexpr int64_t kNeighbours = 16;
constexpr int64_t kChoiceLengths[2] = {12, 256};
// How many bytes after a match are compared to choose among the places it stands.
constexpr int64_t kLookAhead = 128;

// The filter's hash of kFilterLength bytes at data.
uint64_t FilterHash(const uint8_t* data) {
    static_assert(SuffixSearch::kFilterLength == 12, "the hash reads 8 bytes and 4 bytes");
    uint64_t head = 0;
    uint32_t tail = 0;
    std::memcpy(&head, data, 8);
    std::memcpy(&tail, data + 8, 4);
    uint64_t hash = head * 0x9E3779B97F4A7C15ull ^ tail * 0xC2B2AE3D27D4EB4Full;
    hash ^= hash >> 29;
    hash *= 0xBF58476D1CE4E5B9ull;
    return hash ^ hash >> 32;  // the low bits choose bits within a word, so they must be mixed too
}

// The two bits of the filter's word that a hash sets: two bits answer far more often that a
// hash is absent than one, and in one word they cost one read.
uint64_t FilterBits(uint64_t hash) {
    return uint64_t{1} << (hash % 64) | uint64_t{1} << (hash / 64 % 64);
}

}  // namespace

bool SuffixSearch::Build(std::span<const uint8_t> old, const std::vector<OldPiece>& pieces) {
    old_ = old.data();
    oldSize_ = static_cast<int64_t>(old.size());
    pieceText_.clear();
    pieceOld_.clear();
    try {
        const bool whole = pieces.size() == 1 && pieces[0].begin == 0 && pieces[0].end == oldSize_;
        if (whole) {
            text_ = old_;
            textSize_ = oldSize_;
        } else {
            int64_t total = 0;
            for (const OldPiece& piece : pieces)
                total += piece.end - piece.begin;
            copy_.reserve(static_cast<size_t>(total));  // exactly: this copy is a large part of the peak
            for (const OldPiece& piece : pieces) {
                pieceText_.push_back(static_cast<int64_t>(copy_.size()));
                pieceOld_.push_back(piece.begin);
                copy_.insert(copy_.end(), old_ + piece.begin, old_ + piece.end);
            }
            text_ = copy_.data();
            textSize_ = static_cast<int64_t>(copy_.size());
        }
        if (pieceText_.empty()) {
            pieceText_.push_back(0);
            pieceOld_.push_back(0);
        }
        suffixBuffer_ = std::make_unique<LargeBuffer>(static_cast<size_t>(textSize_) * sizeof(saidx_t) + 1);
        if (textSize_ >= kBucketTableMin) {
            bucketStart_.assign(kBuckets + 1, 0);
        } else {
            bucketStart_.clear();
        }
        const int wordBits =
            std::max(1, static_cast<int>(std::bit_width(static_cast<uint64_t>(textSize_))) - 4);
        filterShift_ = static_cast<unsigned>(64 - wordBits);
        filter_.assign(size_t{1} << wordBits, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    auto* suffixes = static_cast<saidx_t*>(suffixBuffer_->data());
    if (suffixes == nullptr) return false;
    if (textSize_ > 0 && divsufsort(text_, suffixes, static_cast<saidx_t>(textSize_)) != 0) return false;
    suffixes_ = suffixes;
    if (!bucketStart_.empty()) {
        for (int64_t i = 0; i < textSize_; ++i)
            ++bucketStart_[KeyAt(i) + 1];
        for (size_t k = 1; k <= kBuckets; ++k)
            bucketStart_[k] += bucketStart_[k - 1];
    }
    // Keyed on the old file's bytes: a match may run on past its piece's end there.
    for (size_t piece = 0; piece < pieceText_.size(); ++piece) {
        const int64_t pieceEnd = piece + 1 < pieceText_.size() ? pieceText_[piece + 1] : textSize_;
        const int64_t begin = pieceOld_[piece];
        const int64_t end = std::min(begin + pieceEnd - pieceText_[piece], oldSize_ - kFilterLength + 1);
        for (int64_t at = begin; at < end; ++at) {
            const uint64_t hash = FilterHash(old_ + at);
            filter_[hash >> filterShift_] |= FilterBits(hash);
        }
    }
    return true;
}

size_t SuffixSearch::KeyAt(int64_t textPos) const {
    return BucketKey(text_[textPos], textPos + 1 < textSize_ ? text_[textPos + 1] + 1u : 0u);
}

// How many suffixes have a two-byte key below key. Without the table, found among the sorted
// suffixes, whose keys are in the same order: the answer is the table's.
int64_t SuffixSearch::BucketStart(size_t key) const {
    if (!bucketStart_.empty()) return bucketStart_[key];
    const saidx_t* first =
        std::partition_point(suffixes_, suffixes_ + textSize_, [&](saidx_t at) { return KeyAt(at) < key; });
    return first - suffixes_;
}

bool SuffixSearch::MayMatch(const uint8_t* target) const {
    const uint64_t hash = FilterHash(target);
    const uint64_t bits = FilterBits(hash);
    return (filter_[hash >> filterShift_] & bits) == bits;
}

void SuffixSearch::Prefetch(const uint8_t* target) const {
    __builtin_prefetch(&filter_[FilterHash(target) >> filterShift_]);
}

int64_t SuffixSearch::OldPosition(int64_t textPos) const {
    const size_t piece = static_cast<size_t>(std::upper_bound(pieceText_.begin(), pieceText_.end(), textPos) -
                                             pieceText_.begin() - 1);
    return pieceOld_[piece] + (textPos - pieceText_[piece]);
}

// Binary search over the sorted suffixes in [low, high]. Every suffix between two bounds shares
// at least the shorter of the bounds' common prefixes with target, so each comparison starts
// behind that prefix.
int64_t SuffixSearch::LongestMatch(const uint8_t* target, int64_t targetSize, int64_t preferredOld,
                                   int64_t& oldPos) const {
    if (textSize_ == 0 || targetSize == 0) return 0;
    int64_t low = 0, high = textSize_ - 1;
    if (targetSize >= 2) {
        // Just outside the suffixes that share the first two bytes.
        const size_t key = BucketKey(target[0], target[1] + 1u);
        low = std::max<int64_t>(0, BucketStart(key) - 1);
        high = std::min<int64_t>(textSize_ - 1, std::max(BucketStart(key + 1), low + 1));
        if (high <= low) low = std::max<int64_t>(0, high - 1);
    }
    auto suffix = [&](int64_t index) { return static_cast<int64_t>(suffixes_[index]); };
    int64_t matchLow = MatchLength(text_ + suffix(low), textSize_ - suffix(low), target, targetSize);
    int64_t matchHigh = MatchLength(text_ + suffix(high), textSize_ - suffix(high), target, targetSize);
    while (high - low >= 2) {
        const int64_t middle = low + (high - low) / 2;
        const int64_t at = suffix(middle);
        const int64_t known = std::min(matchLow, matchHigh);
        const int64_t match = known + MatchLength(text_ + at + known, textSize_ - at - known, target + known,
                                                  targetSize - known);
        // The suffix sorts before target only when they differ within the shorter of the two
        // and its byte there is the smaller.
        const bool before = match < std::min(textSize_ - at, targetSize) && text_[at + match] < target[match];
        if (before) {
            low = middle;
            matchLow = match;
        } else {
            high = middle;
            matchHigh = match;
        }
    }
    const int64_t found = matchLow > matchHigh ? low : high;
    const int64_t length = std::max(matchLow, matchHigh);
    // The same bytes often stand in several places of the old file; of those, the one whose
    // following bytes agree best with the target's serves the diff stream best.
    auto agreementAfter = [&](int64_t old) {
        int64_t agreeing = 0;
        for (int64_t i = length; i < std::min(targetSize, length + kLookAhead) && old + i < oldSize_; ++i)
            agreeing += old_[old + i] == target[i] ? 1 : 0;
        return agreeing;
    };
    oldPos = OldPosition(suffix(found));
    const int64_t neighbours = length >= kChoiceLengths[0] && length <= kChoiceLengths[1] ? kNeighbours : 0;
    int64_t bestAgreement = neighbours > 0 ? agreementAfter(oldPos) : 0;
    for (const int64_t step : {-1, 1}) {
        for (int64_t k = 1; k <= neighbours; ++k) {
            const int64_t index = found + step * k;
            if (index < 0 || index >= textSize_) break;
            const int64_t at = suffix(index);
            if (MatchLength(text_ + at, textSize_ - at, target, length) < length) break;
            const int64_t candidate = OldPosition(at);
            const int64_t agreement = agreementAfter(candidate);
            if (agreement > bestAgreement ||
                (agreement == bestAgreement &&
                 std::llabs(candidate - preferredOld) < std::llabs(oldPos - preferredOld))) {
                bestAgreement = agreement;
                oldPos = candidate;
            }
        }
    }
    // Pieces lie end to end in the text; what runs on past a piece's end is measured again
    // against the old file itself.
    return MatchLength(old_ + oldPos, oldSize_ - oldPos, target, targetSize);
}

}  // namespace orv
