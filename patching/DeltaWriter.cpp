#include "patching/DeltaWriter.h"

#include <bzlib.h>
#include <divsufsort.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "platform/LargeBuffer.h"

namespace orv {
namespace {

// 8 bytes: the magnitude little-endian in 63 bits, the sign in the top bit.
void PutPatchInt(int64_t value, std::vector<uint8_t>& out) {
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) {
        uint8_t byte = static_cast<uint8_t>(magnitude >> (8 * i));
        if (i == 7 && value < 0) byte |= 0x80;
        out.push_back(byte);
    }
}

bool Compress(std::vector<uint8_t> plain, std::vector<uint8_t>& packed) {
    plain.reserve(1);  // the library wants a buffer even for no bytes
    packed.resize(plain.size() + plain.size() / 100 + 600);
    unsigned int size = static_cast<unsigned int>(packed.size());
    const int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(packed.data()), &size,
                                            reinterpret_cast<char*>(plain.data()),
                                            static_cast<unsigned int>(plain.size()), 9, 0, 0);
    packed.resize(size);
    return rc == BZ_OK;
}

// How many leading bytes a and b share; eight at a time while they can.
int64_t MatchLength(const uint8_t* a, int64_t aSize, const uint8_t* b, int64_t bSize) {
    const int64_t limit = std::min(aSize, bSize);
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

// The longest match of target among the old file's suffixes, by binary search over the
// sorted suffixes in [low, high]. Every suffix between two bounds shares at least the shorter
// of the bounds' common prefixes with target, so each comparison starts behind that prefix:
// the same steps as comparing whole suffixes, without comparing the same bytes again.
int64_t LongestMatch(const saidx_t* suffixes, const uint8_t* old, int64_t oldSize, const uint8_t* target,
                     int64_t targetSize, int64_t low, int64_t high, int64_t& position) {
    auto suffix = [&](int64_t index) { return static_cast<int64_t>(suffixes[index]); };
    int64_t matchLow = MatchLength(old + suffix(low), oldSize - suffix(low), target, targetSize);
    int64_t matchHigh = MatchLength(old + suffix(high), oldSize - suffix(high), target, targetSize);
    while (high - low >= 2) {
        const int64_t middle = low + (high - low) / 2;
        const int64_t at = suffix(middle);
        const int64_t known = std::min(matchLow, matchHigh);
        const int64_t match =
            known + MatchLength(old + at + known, oldSize - at - known, target + known, targetSize - known);
        // The suffix sorts before target only when they differ within the shorter of the two
        // and its byte there is the smaller.
        const bool before = match < std::min(oldSize - at, targetSize) && old[at + match] < target[match];
        if (before) {
            low = middle;
            matchLow = match;
        } else {
            high = middle;
            matchHigh = match;
        }
    }
    if (matchLow > matchHigh) {
        position = suffix(low);
        return matchLow;
    }
    position = suffix(high);
    return matchHigh;
}

// Where each two-byte prefix starts among the sorted suffixes, so that a search begins inside
// the few suffixes that share the target's first two bytes instead of among all of them. The
// last byte of the file, a suffix of one byte, sorts first among those that begin with it.
class PrefixBuckets {
  public:
    explicit PrefixBuckets(const std::vector<uint8_t>& old) : start_(kBuckets + 1, 0) {
        for (size_t i = 0; i < old.size(); ++i)
            ++start_[Key(old[i], i + 1 < old.size() ? old[i + 1] + 1u : 0u) + 1];
        for (size_t k = 1; k <= kBuckets; ++k)
            start_[k] += start_[k - 1];
    }
    // The suffixes that begin with first and second: [begin, end) of the sorted suffixes.
    void Range(uint8_t first, uint8_t second, int64_t& begin, int64_t& end) const {
        const size_t key = Key(first, second + 1u);
        begin = start_[key];
        end = start_[key + 1];
    }

  private:
    static constexpr size_t kBuckets = 256 * 257;
    static size_t Key(unsigned first, unsigned secondPlusOne) { return first * 257u + secondPlusOne; }
    std::vector<int64_t> start_;
};

struct Streams {
    std::vector<int64_t> control;  // (diff length, extra length, old step) triples
    std::vector<uint8_t> diff, extra;
};

// The bsdiff 4 search: walk the new file, look for a long exact match in the old one, and
// where the match at the current offset stops paying, emit the stretch since the last match
// as approximate (diff) bytes extended forwards and backwards, plus literal (extra) bytes.
// Searches the new bytes [begin, end) as if they were a file of their own, starting at old
// position 0.
void Search(const std::vector<uint8_t>& oldData, const std::vector<uint8_t>& newData, int64_t begin,
            int64_t end, const saidx_t* suffixes, const PrefixBuckets& buckets, Streams& out) {
    const uint8_t* old = oldData.data();
    const uint8_t* cur = newData.data() + begin;
    const int64_t oldSize = static_cast<int64_t>(oldData.size());
    const int64_t newSize = end - begin;
    auto oldAt = [&](int64_t i) { return i >= 0 && i < oldSize ? old[i] : -1; };

    int64_t scan = 0, length = 0, position = 0;
    int64_t lastScan = 0, lastPosition = 0, lastOffset = 0;
    while (scan < newSize) {
        int64_t oldScore = 0;
        int64_t counted = scan += length;
        for (; scan < newSize; ++scan) {
            length = 0;
            if (oldSize > 0) {
                // The bounds of the search: just outside the suffixes that share the first two bytes.
                int64_t low = 0, high = oldSize - 1;
                if (newSize - scan >= 2) {
                    int64_t begin, end;
                    buckets.Range(cur[scan], cur[scan + 1], begin, end);
                    low = std::max<int64_t>(0, begin - 1);
                    high = std::min<int64_t>(oldSize - 1, std::max(end, low + 1));
                    if (high <= low) low = std::max<int64_t>(0, high - 1);
                }
                length =
                    LongestMatch(suffixes, old, oldSize, cur + scan, newSize - scan, low, high, position);
            }
            for (; counted < scan + length; ++counted)
                if (oldAt(counted + lastOffset) == cur[counted]) ++oldScore;
            if ((length == oldScore && length != 0) || length > oldScore + 8) break;
            if (oldAt(scan + lastOffset) == cur[scan]) --oldScore;
        }
        if (length == oldScore && scan != newSize) continue;

        // Extend the last match forwards while it still pays.
        int64_t forward = 0;
        for (int64_t i = 0, same = 0, best = 0; lastScan + i < scan && lastPosition + i < oldSize;) {
            if (old[lastPosition + i] == cur[lastScan + i]) ++same;
            ++i;
            if (same * 2 - i > best * 2 - forward) {
                best = same;
                forward = i;
            }
        }
        // And the next match backwards.
        int64_t backward = 0;
        if (scan < newSize) {
            for (int64_t i = 1, same = 0, best = 0; scan >= lastScan + i && position >= i; ++i) {
                if (old[position - i] == cur[scan - i]) ++same;
                if (same * 2 - i > best * 2 - backward) {
                    best = same;
                    backward = i;
                }
            }
        }
        // Where the two extensions overlap, split them where the sum of matches is highest.
        if (lastScan + forward > scan - backward) {
            const int64_t overlap = (lastScan + forward) - (scan - backward);
            int64_t same = 0, best = 0, split = 0;
            for (int64_t i = 0; i < overlap; ++i) {
                if (cur[lastScan + forward - overlap + i] == old[lastPosition + forward - overlap + i])
                    ++same;
                if (cur[scan - backward + i] == old[position - backward + i]) --same;
                if (same > best) {
                    best = same;
                    split = i + 1;
                }
            }
            forward += split - overlap;
            backward -= split;
        }

        for (int64_t i = 0; i < forward; ++i)
            out.diff.push_back(static_cast<uint8_t>(cur[lastScan + i] - old[lastPosition + i]));
        out.extra.insert(out.extra.end(), cur + lastScan + forward, cur + scan - backward);
        out.control.push_back(forward);
        out.control.push_back((scan - backward) - (lastScan + forward));
        out.control.push_back((position - backward) - (lastPosition + forward));

        lastScan = scan - backward;
        lastPosition = position - backward;
        lastOffset = position - scan;
    }
}

}  // namespace

// Runs work and says whether it finished; running out of memory is a failure, not a crash.
template <typename Work>
bool Guarded(Work&& work) {
    try {
        work();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Runs both pieces of work, the first on a thread of its own when one can be had.
template <typename First, typename Second>
bool SideBySide(First&& first, Second&& second) {
    bool firstOk = false;
    std::thread thread;
    try {
        thread = std::thread([&] { firstOk = Guarded(first); });
    } catch (const std::system_error&) {
        firstOk = Guarded(first);
    }
    const bool secondOk = Guarded(second);
    if (thread.joinable()) thread.join();
    return firstOk && secondOk;
}

// Large files are searched in two halves on two threads; the split depends only on the size,
// so the same inputs give the same bytes on any machine.
constexpr size_t kSplitSize = 8 << 20;

bool MakeDelta(const std::vector<uint8_t>& oldData, const std::vector<uint8_t>& newData,
               std::vector<uint8_t>& patch) {
    if (oldData.size() >= INT32_MAX || newData.size() >= INT32_MAX) return false;
    const int64_t newSize = static_cast<int64_t>(newData.size());
    const int64_t middle = newData.size() >= kSplitSize ? newSize / 2 : newSize;

    Streams first, second;
    {
        // The suffix array and its buckets are given back before the streams are compressed.
        LargeBuffer suffixBuffer(oldData.size() * sizeof(saidx_t));
        const auto suffixes = static_cast<saidx_t*>(suffixBuffer.data());
        if (suffixes == nullptr) return false;
        if (!oldData.empty() &&
            divsufsort(oldData.data(), suffixes, static_cast<saidx_t>(oldData.size())) != 0)
            return false;
        std::unique_ptr<PrefixBuckets> buckets;
        if (!Guarded([&] { buckets = std::make_unique<PrefixBuckets>(oldData); })) return false;
        const bool searched =
            SideBySide([&] { Search(oldData, newData, middle, newSize, suffixes, *buckets, second); },
                       [&] { Search(oldData, newData, 0, middle, suffixes, *buckets, first); });
        if (!searched) return false;
    }

    // The second half starts at old position 0: the first half's last step leads there. After
    // each triple the applier stands at the old position the search had reached.
    if (!second.control.empty()) {
        int64_t oldPosition = 0;
        for (size_t i = 0; i < first.control.size(); i += 3)
            oldPosition += first.control[i] + first.control[i + 2];
        first.control.back() -= oldPosition;
    }
    std::vector<uint8_t> controlPlain, control, diff, extra;
    bool compressed = Guarded([&] {
        for (const Streams* part : {&first, &second})
            for (int64_t value : part->control)
                PutPatchInt(value, controlPlain);
        first.diff.insert(first.diff.end(), second.diff.begin(), second.diff.end());
        first.extra.insert(first.extra.end(), second.extra.begin(), second.extra.end());
    });
    // The three streams are compressed side by side.
    bool controlOk = false, extraOk = false, diffOk = false;
    compressed = compressed && SideBySide(
                                   [&] {
                                       controlOk = Compress(std::move(controlPlain), control);
                                       extraOk = Compress(std::move(first.extra), extra);
                                   },
                                   [&] { diffOk = Compress(std::move(first.diff), diff); });
    if (!compressed || !controlOk || !diffOk || !extraOk) return false;
    return Guarded([&] {
        patch.assign({'B', 'S', 'D', 'I', 'F', 'F', '4', '0'});
        PutPatchInt(static_cast<int64_t>(control.size()), patch);
        PutPatchInt(static_cast<int64_t>(diff.size()), patch);
        PutPatchInt(newSize, patch);
        patch.insert(patch.end(), control.begin(), control.end());
        patch.insert(patch.end(), diff.begin(), diff.end());
        patch.insert(patch.end(), extra.begin(), extra.end());
    });
}

}  // namespace orv
