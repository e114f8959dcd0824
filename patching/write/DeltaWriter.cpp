#include "patching/write/DeltaWriter.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <system_error>
#include <thread>

#include "patching/DeltaFormat.h"
#include "patching/write/BlockMatches.h"
#include "patching/write/DeltaCover.h"
#include "patching/write/DeltaWriterStreams.h"
#include "patching/write/NearbyOffset.h"
#include "patching/write/ScanPrefetch.h"
#include "patching/write/ShortEntries.h"
#include "patching/write/SuffixSearch.h"
#include "patching/write/WorkerPool.h"

namespace orv {
namespace {

// The new file is searched in parts of this size, each on its own; the parts depend only on
// the file's size, so the patch does not depend on the number of threads.
constexpr int64_t kPartSize = 4 << 20;

// A match found by the suffix search is taken only when it is this long, and when it beats the
// offset in use over its bytes by more than kMatchGain; a new control entry costs about that
// much in the patch.
constexpr int64_t kMinMatch = 12;
constexpr int64_t kMatchGain = 7;
static_assert(kMinMatch >= SuffixSearch::kFilterLength, "the filter must not hide a match that is taken");

// Old stretches between first-pass matches shorter than this are not worth sorting.
constexpr int64_t kMinPiece = 32;

// Stretches that no match reaches are weighed as diff bytes from this length on, in blocks of
// kFillBlock; diff bytes must beat extra bytes by the factor kDiffAdvantage in the estimate.
constexpr int64_t kMinFill = 256;
constexpr int64_t kFillBlock = 1024;
constexpr double kDiffAdvantage = 0.8;

// Every bzip2 stream holds at least its 4-byte header and its 10-byte end-of-stream mark.
constexpr size_t kShortestBzip2Stream = 14;

// How far around a winning offset FillGap looks for a better one; kNoOffset: none wins.
constexpr int64_t kFillReach = 64;
constexpr int64_t kNoOffset = INT64_MIN;

// Writers running in this process now. A caller that runs several at once (the package
// builder diffs several files side by side) and leaves the number of threads to the writer
// gets the cores shared among them rather than each writer taking them all.
std::atomic<unsigned> g_writersRunning{0};

struct RunningWriter {
    RunningWriter() { ++g_writersRunning; }
    ~RunningWriter() { --g_writersRunning; }
};

// asked, or when that is 0, this writer's share of the cores at this moment.
unsigned ThreadsToUse(unsigned asked) {
    if (asked > 0) return asked;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::max(1u, cores / std::max(1u, g_writersRunning.load()));
}

// The old bytes that no first-pass match took, in stretches worth sorting.
std::vector<OldPiece> UnmatchedOld(int64_t oldSize, const std::vector<std::vector<DeltaCover>>& parts) {
    std::vector<OldPiece> taken;
    for (const auto& covers : parts)
        for (const DeltaCover& cover : covers)
            taken.push_back({cover.oldPos, cover.oldEnd()});
    std::sort(taken.begin(), taken.end(),
              [](const OldPiece& a, const OldPiece& b) { return a.begin < b.begin; });
    std::vector<OldPiece> pieces;
    int64_t at = 0;
    auto keep = [&](int64_t end) {
        if (end - at >= kMinPiece) pieces.push_back({at, end});
    };
    for (const OldPiece& piece : taken) {
        if (piece.begin > at) keep(piece.begin);
        at = std::max(at, piece.end);
    }
    keep(oldSize);
    return pieces;
}

// Fills the new bytes [begin, end) between two first-pass matches with matches of the suffix
// search. offset is the offset in use (old position minus new position), updated as matches
// are taken.
void SearchGap(std::span<const uint8_t> oldData, std::span<const uint8_t> newData, const SuffixSearch& search,
               int64_t begin, int64_t end, int64_t& offset, std::vector<DeltaCover>& out) {
    const uint8_t* old = oldData.data();
    const uint8_t* cur = newData.data();
    const int64_t oldSize = static_cast<int64_t>(oldData.size());
    auto sameAsOld = [&](int64_t at) {
        const int64_t oldAt = at + offset;
        return oldAt >= 0 && oldAt < oldSize && old[oldAt] == cur[at];
    };
    for (int64_t scan = begin; scan < end;) {
        // While the offset in use still matches, or holds over the next bytes, a new match
        // would have to beat it by far; looking for one at every such byte is what makes the
        // classic search slow.
        if (sameAsOld(scan) || OffsetHolds(oldData, newData, scan, end, offset)) {
            ++scan;
            continue;
        }
        // A match shorter than kMinMatch is not taken, so where the filter rules one out (as it
        // does at most places) the search is not run. The filter is larger than the nearest
        // caches: its word for a place a little further on is fetched meanwhile.
        if (end - scan >= kScanPrefetchAhead + SuffixSearch::kFilterLength)
            search.Prefetch(cur + scan + kScanPrefetchAhead);
        if (end - scan < kMinMatch || !search.MayMatch(cur + scan)) {
            ++scan;
            continue;
        }
        int64_t oldPos = 0;
        const int64_t length = search.LongestMatch(cur + scan, end - scan, scan + offset, oldPos);
        if (length >= kMinMatch) {
            int64_t score = 0;
            for (int64_t i = 0; i < length && score + kMatchGain < length; ++i)
                score += sameAsOld(scan + i) ? 1 : 0;
            if (length > score + kMatchGain) {
                out.push_back({scan, oldPos, length});
                offset = oldPos - scan;
                scan += length;
                continue;
            }
        }
        ++scan;
    }
}

// All matches of new bytes [begin, end): the first pass's, and the suffix search's between them.
void SearchPart(std::span<const uint8_t> oldData, std::span<const uint8_t> newData,
                const SuffixSearch& search, const std::vector<DeltaCover>& blockMatches, int64_t begin,
                int64_t end, std::vector<DeltaCover>& out) {
    int64_t offset = 0;
    int64_t scan = begin;
    for (const DeltaCover& match : blockMatches) {
        SearchGap(oldData, newData, search, scan, match.newPos, offset, out);
        out.push_back(match);
        offset = match.offset();
        scan = match.newEnd();
    }
    SearchGap(oldData, newData, search, scan, end, offset, out);
}

// Joins neighbours that keep the same offset with little between them: one control entry then
// serves both, and the bytes between go to the diff stream.
std::vector<DeltaCover> LinkCovers(const std::vector<DeltaCover>& covers) {
    std::vector<DeltaCover> linked;
    for (const DeltaCover& cover : covers) {
        if (!linked.empty()) {
            DeltaCover& last = linked.back();
            if (last.offset() == cover.offset() && cover.newPos - last.newEnd() <= cover.length) {
                last.length = cover.newEnd() - last.newPos;
                continue;
            }
        }
        linked.push_back(cover);
    }
    return linked;
}

// Lays out new bytes, front to back, as diff bytes against old or as extra bytes, opening a
// control entry only where the old position jumps or diff bytes follow extra bytes. No stream
// bytes are made here: they are made from the entries while they are compressed.
class ControlEntryBuilder {
  public:
    explicit ControlEntryBuilder(std::vector<ControlEntry>& out) : entries_(out) {}

    void Diff(int64_t newPos, int64_t oldPos, int64_t length) {
        if (length <= 0) return;
        if (!entries_.empty() && entries_.back().extraLength == 0 &&
            entries_.back().oldStart + entries_.back().diffLength == oldPos) {
            entries_.back().diffLength += length;
            return;
        }
        if (entries_.empty() && oldPos != 0) entries_.push_back({});  // the applier starts at old 0
        entries_.push_back({newPos, length, 0, oldPos});
    }

    void Extra(int64_t newPos, int64_t length) {
        if (length <= 0) return;
        if (entries_.empty()) entries_.push_back({newPos, 0, 0, 0});
        entries_.back().extraLength += length;
    }

  private:
    std::vector<ControlEntry>& entries_;
};

// The bits an order-0 coder needs for length bytes, each given by byteAt(i).
template <typename ByteAt>
double EntropyBits(int64_t length, ByteAt byteAt) {
    uint32_t counts[256] = {};
    for (int64_t i = 0; i < length; ++i)
        ++counts[byteAt(i)];
    double bits = 0;
    for (const uint32_t count : counts)
        if (count > 0) bits += count * std::log2(static_cast<double>(length) / count);
    return bits;
}

// New bytes [begin, end) that no match reaches. Data that changed everywhere by small amounts,
// such as a sorted table of addresses that all moved, has no exact matches, yet its differences
// to the old data near the neighbouring matches' offsets compress far better than the bytes
// themselves. So a long stretch is weighed block by block: extra bytes, or diff bytes under the
// neighbours' offsets or the offset the block before took, whichever an order-0 estimate finds
// cheapest. Where diff bytes win, offsets within kFillReach of the winner are weighed too:
// entries inserted into such a table shift it a little at a time. Blocks where no diff wins
// cost a few estimates only, so unrelated data passes quickly.
void FillGap(std::span<const uint8_t> oldData, std::span<const uint8_t> newData, int64_t begin, int64_t end,
             const int64_t (&offsets)[2], ControlEntryBuilder& builder) {
    const uint8_t* old = oldData.data();
    const uint8_t* cur = newData.data();
    const int64_t oldSize = static_cast<int64_t>(oldData.size());
    if (end - begin < kMinFill) {
        builder.Extra(begin, end - begin);
        return;
    }
    int64_t previous = kNoOffset;  // the offset the block before took
    for (int64_t at = begin; at < end;) {
        const int64_t length = end - at < 2 * kFillBlock ? end - at : kFillBlock;
        double best = EntropyBits(length, [&](int64_t i) { return cur[at + i]; }) * kDiffAdvantage;
        int64_t bestOffset = kNoOffset;
        auto weigh = [&](int64_t offset) {
            if (offset == kNoOffset || at + offset < 0 || at + offset + length > oldSize) return;
            const double bits = EntropyBits(
                length, [&](int64_t i) { return static_cast<uint8_t>(cur[at + i] - old[at + offset + i]); });
            if (bits < best) {
                best = bits;
                bestOffset = offset;
            }
        };
        for (const int64_t anchor : {previous, offsets[0], offsets[1]})
            weigh(anchor);
        if (bestOffset != kNoOffset) {
            const int64_t anchor = bestOffset;
            for (int64_t offset = anchor - kFillReach; offset <= anchor + kFillReach; ++offset)
                if (offset != anchor) weigh(offset);
        }
        if (bestOffset == kNoOffset) {
            builder.Extra(at, length);
        } else {
            builder.Diff(at, at + bestOffset, length);
            previous = bestOffset;
        }
        at += length;
    }
}

// Of count pairs of old and new bytes, the first pair at old[0] and cur[0] going forwards
// (step 1) or at old[-1] and cur[-1] going backwards (step -1): the length of the leading
// stretch in which most agree, the first where twice the agreeing pairs minus the length is
// highest. Many pairs are taken at once while they cannot change the answer: where the score is
// the best, a run of agreeing pairs raises it and the best with every pair (and most of a
// stretch over a match is one long run); where the score is 8 or more below the best, eight
// pairs cannot reach it.
int64_t BestStretch(const uint8_t* old, const uint8_t* cur, int64_t count, int step) {
    int64_t length = 0, score = 0, bestScore = 0, best = 0;
    auto word = [&](const uint8_t* bytes) {
        uint64_t value;
        std::memcpy(&value, step > 0 ? bytes + length : bytes - length - 8, 8);
        return value;
    };
    auto agrees = [&] {
        return step > 0 ? old[length] == cur[length] : old[-1 - length] == cur[-1 - length];
    };
    while (length < count) {
        if (score == bestScore) {
            const int64_t run = step > 0
                                    ? MatchLength(old + length, count - length, cur + length, count - length)
                                    : MatchLengthBefore(old - length, cur - length, count - length);
            if (run > 0) {
                length += run;
                score += run;
                bestScore = score;
                best = length;
                continue;
            }
        }
        if (count - length >= 8 && score + 8 <= bestScore) {
            score += 2 * ZeroBytes(word(old) ^ word(cur)) - 8;
            length += 8;
            continue;
        }
        score += agrees() ? 1 : -1;
        ++length;
        if (score > bestScore) {
            bestScore = score;
            best = length;
        }
    }
    return best;
}

// New bytes [newPos, newPos + length) that a match's stretch takes as diff bytes against old
// bytes from oldPos on, block by block, each under the offset that NearbyOffset finds for it.
void DiffUnderNearbyOffsets(std::span<const uint8_t> oldData, std::span<const uint8_t> newData,
                            int64_t newPos, int64_t oldPos, int64_t length, ControlEntryBuilder& builder) {
    const int64_t offset = oldPos - newPos;
    const int64_t end = newPos + length;
    for (int64_t at = newPos; at < end;) {
        const int64_t block = end - at < 2 * kNearbyBlock ? end - at : kNearbyBlock;
        builder.Diff(at, at + NearbyOffset(oldData, newData, at, block, offset), block);
        at += block;
    }
}

// The control entries for matches in order. Each match is stretched forwards and the next one
// backwards over the bytes between them, while more of those bytes agree than differ (they go
// to the diff stream); what neither reaches is left to FillGap.
void Emit(std::span<const uint8_t> oldData, std::span<const uint8_t> newData,
          const std::vector<DeltaCover>& covers, std::vector<ControlEntry>& out) {
    const uint8_t* old = oldData.data();
    const uint8_t* cur = newData.data();
    const int64_t oldSize = static_cast<int64_t>(oldData.size());
    const int64_t newSize = static_cast<int64_t>(newData.size());
    if (newSize == 0) return;  // the applier reads no entry for an empty file
    ControlEntryBuilder builder(out);
    int64_t lastScan = 0, lastPos = 0;
    for (size_t k = 0; k <= covers.size(); ++k) {
        const bool atEnd = k == covers.size();
        const int64_t scan = atEnd ? newSize : covers[k].newPos;
        const int64_t pos = atEnd ? lastPos : covers[k].oldPos;

        int64_t forward =
            BestStretch(old + lastPos, cur + lastScan, std::min(scan - lastScan, oldSize - lastPos), 1);
        int64_t backward = atEnd ? 0 : BestStretch(old + pos, cur + scan, std::min(scan - lastScan, pos), -1);
        // Where the two stretches overlap, split them where the sum of agreeing bytes is highest.
        if (lastScan + forward > scan - backward) {
            const int64_t overlap = (lastScan + forward) - (scan - backward);
            int64_t same = 0, best = 0, split = 0;
            for (int64_t i = 0; i < overlap; ++i) {
                if (cur[lastScan + forward - overlap + i] == old[lastPos + forward - overlap + i]) ++same;
                if (cur[scan - backward + i] == old[pos - backward + i]) --same;
                if (same > best) {
                    best = same;
                    split = i + 1;
                }
            }
            forward += split - overlap;
            backward -= split;
        }

        DiffUnderNearbyOffsets(oldData, newData, lastScan, lastPos, forward, builder);
        const int64_t offsets[2] = {lastPos - lastScan, atEnd ? kNoOffset : pos - scan};
        FillGap(oldData, newData, lastScan + forward, scan - backward, offsets, builder);
        lastScan = scan - backward;
        lastPos = pos - backward;
    }
}

// All matches of the new file in order: the first pass over all parts, then the suffix array
// of what it left unmatched in the old file, then the search of all parts between the first
// pass's matches. The suffix array is given back on return.
bool FindCovers(std::span<const uint8_t> oldData, std::span<const uint8_t> newData, unsigned threads,
                std::vector<DeltaCover>& covers) {
    const int64_t newSize = static_cast<int64_t>(newData.size());
    const size_t partCount = static_cast<size_t>(std::max<int64_t>(1, (newSize + kPartSize - 1) / kPartSize));
    auto partBegin = [&](size_t part) { return std::min(newSize, static_cast<int64_t>(part) * kPartSize); };
    std::vector<std::vector<DeltaCover>> blockMatches(partCount), matches(partCount);
    {
        const BlockIndex index(oldData);
        if (!ForEachPart(partCount, ThreadsToUse(threads), [&](size_t part) {
                blockMatches[part] =
                    FindBlockMatches(oldData, newData, index, partBegin(part), partBegin(part + 1));
                return true;
            }))
            return false;
    }
    SuffixSearch search;
    if (!search.Build(oldData, UnmatchedOld(static_cast<int64_t>(oldData.size()), blockMatches)))
        return false;
    if (!ForEachPart(partCount, ThreadsToUse(threads), [&](size_t part) {
            SearchPart(oldData, newData, search, blockMatches[part], partBegin(part), partBegin(part + 1),
                       matches[part]);
            return true;
        }))
        return false;
    for (auto& part : matches)
        covers.insert(covers.end(), part.begin(), part.end());
    return true;
}

// The header, then the three compressed streams in their order. May throw std::bad_alloc.
void AssemblePatch(const std::vector<uint8_t> (&packed)[3], size_t newSize, std::vector<uint8_t>& patch) {
    patch.clear();
    PutThreeStreamHeader(static_cast<int64_t>(packed[0].size()), static_cast<int64_t>(packed[1].size()),
                         static_cast<int64_t>(newSize), patch);
    for (const auto& stream : packed)
        patch.insert(patch.end(), stream.begin(), stream.end());
}

}  // namespace

bool MakeDelta(std::span<const uint8_t> oldData, std::span<const uint8_t> newData,
               std::vector<uint8_t>& patch, unsigned threads) {
    if (oldData.size() >= INT32_MAX || newData.size() >= INT32_MAX) return false;
    const RunningWriter running;
    std::vector<ControlEntry> entries;
    try {
        std::vector<DeltaCover> covers;
        if (!FindCovers(oldData, newData, threads, covers)) return false;
        Emit(oldData, newData, LinkCovers(covers), entries);
        TurnCostlyShortEntriesIntoExtra(oldData, newData, entries);
    } catch (const std::bad_alloc&) {
        return false;
    }

    // The three streams are compressed side by side.
    std::vector<uint8_t> packed[3];
    if (!ForEachPart(3, ThreadsToUse(threads), [&](size_t i) {
            if (i == 0) return CompressControl(entries, packed[0]);
            if (i == 1) return CompressDiff(oldData, newData, entries, packed[1]);
            return CompressExtra(newData, entries, packed[2]);
        }))
        return false;
    try {
        AssemblePatch(packed, newData.size(), patch);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

FromEmpty MakeDeltaFromEmptyIfSmaller(std::span<const uint8_t> newData, size_t limit, std::vector<uint8_t>& patch) {
    if (newData.size() >= INT32_MAX) return FromEmpty::Failed;
    // With nothing to match, the new file is one stretch of extra bytes: one control entry, an
    // empty diff stream. An empty new file has no entry at all.
    std::vector<ControlEntry> entries;
    if (!newData.empty()) entries.push_back({0, 0, static_cast<int64_t>(newData.size()), 0});
    std::vector<uint8_t> packed[3];
    try {
        // The extra stream before the control stream: where it alone brings the delta to the
        // limit, as it does for most files that changed little, the control stream is not made.
        // That stream is short, but making one costs bzip2 a block's fixed work, which is most of
        // the time of a small archive member.
        if (!CompressDiff({}, newData, entries, packed[1])) return FromEmpty::Failed;
        const size_t floor = kDeltaHeaderSize + kShortestBzip2Stream + packed[1].size();
        if (floor >= limit) return FromEmpty::NotSmaller;
        switch (CompressExtraBelow(newData, entries, limit - floor, packed[2])) {
            case BoundedStream::Failed: return FromEmpty::Failed;
            case BoundedStream::ReachedLimit: return FromEmpty::NotSmaller;
            case BoundedStream::Made: break;
        }
        if (!CompressControl(entries, packed[0])) return FromEmpty::Failed;
        if (kDeltaHeaderSize + packed[0].size() + packed[1].size() + packed[2].size() >= limit)
            return FromEmpty::NotSmaller;
        AssemblePatch(packed, newData.size(), patch);
    } catch (const std::bad_alloc&) {
        return FromEmpty::Failed;
    }
    return FromEmpty::Smaller;
}

}  // namespace orv
