#include "patching/DeltaWriter.h"

#include <bzlib.h>
#include <divsufsort.h>

#include <algorithm>
#include <cstring>
#include <new>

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

int64_t MatchLength(const uint8_t* a, int64_t aSize, const uint8_t* b, int64_t bSize) {
    const int64_t limit = std::min(aSize, bSize);
    int64_t i = 0;
    while (i < limit && a[i] == b[i])
        ++i;
    return i;
}

// The longest match of target among the old file's suffixes, by binary search over the
// sorted suffixes in [low, high].
int64_t LongestMatch(const std::vector<saidx_t>& suffixes, const uint8_t* old, int64_t oldSize,
                     const uint8_t* target, int64_t targetSize, int64_t low, int64_t high,
                     int64_t& position) {
    while (high - low >= 2) {
        const int64_t middle = low + (high - low) / 2;
        const int64_t at = suffixes[static_cast<size_t>(middle)];
        const size_t compared = static_cast<size_t>(std::min(oldSize - at, targetSize));
        if (std::memcmp(old + at, target, compared) < 0) {
            low = middle;
        } else {
            high = middle;
        }
    }
    const int64_t atLow = suffixes[static_cast<size_t>(low)];
    const int64_t atHigh = suffixes[static_cast<size_t>(high)];
    const int64_t lengthLow = MatchLength(old + atLow, oldSize - atLow, target, targetSize);
    const int64_t lengthHigh = MatchLength(old + atHigh, oldSize - atHigh, target, targetSize);
    if (lengthLow > lengthHigh) {
        position = atLow;
        return lengthLow;
    }
    position = atHigh;
    return lengthHigh;
}

struct Streams {
    std::vector<uint8_t> control, diff, extra;
};

// The bsdiff 4 search: walk the new file, look for a long exact match in the old one, and
// where the match at the current offset stops paying, emit the stretch since the last match
// as approximate (diff) bytes extended forwards and backwards, plus literal (extra) bytes.
void Search(const std::vector<uint8_t>& oldData, const std::vector<uint8_t>& newData,
            const std::vector<saidx_t>& suffixes, Streams& out) {
    const uint8_t* old = oldData.data();
    const uint8_t* cur = newData.data();
    const int64_t oldSize = static_cast<int64_t>(oldData.size());
    const int64_t newSize = static_cast<int64_t>(newData.size());
    auto oldAt = [&](int64_t i) { return i >= 0 && i < oldSize ? old[i] : -1; };

    int64_t scan = 0, length = 0, position = 0;
    int64_t lastScan = 0, lastPosition = 0, lastOffset = 0;
    while (scan < newSize) {
        int64_t oldScore = 0;
        int64_t counted = scan += length;
        for (; scan < newSize; ++scan) {
            length = oldSize == 0 ? 0
                                  : LongestMatch(suffixes, old, oldSize, cur + scan, newSize - scan, 0,
                                                 oldSize - 1, position);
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
        PutPatchInt(forward, out.control);
        PutPatchInt((scan - backward) - (lastScan + forward), out.control);
        PutPatchInt((position - backward) - (lastPosition + forward), out.control);

        lastScan = scan - backward;
        lastPosition = position - backward;
        lastOffset = position - scan;
    }
}

}  // namespace

bool MakeDelta(const std::vector<uint8_t>& oldData, const std::vector<uint8_t>& newData,
               std::vector<uint8_t>& patch) {
    if (oldData.size() >= INT32_MAX || newData.size() >= INT32_MAX) return false;
    Streams streams;
    try {
        std::vector<saidx_t> suffixes(oldData.size());
        if (!oldData.empty() &&
            divsufsort(oldData.data(), suffixes.data(), static_cast<saidx_t>(oldData.size())) != 0)
            return false;
        streams.diff.reserve(newData.size());
        Search(oldData, newData, suffixes, streams);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::vector<uint8_t> control, diff, extra;
    if (!Compress(std::move(streams.control), control) || !Compress(std::move(streams.diff), diff) ||
        !Compress(std::move(streams.extra), extra))
        return false;
    patch.assign({'B', 'S', 'D', 'I', 'F', 'F', '4', '0'});
    PutPatchInt(static_cast<int64_t>(control.size()), patch);
    PutPatchInt(static_cast<int64_t>(diff.size()), patch);
    PutPatchInt(static_cast<int64_t>(newData.size()), patch);
    patch.insert(patch.end(), control.begin(), control.end());
    patch.insert(patch.end(), diff.begin(), diff.end());
    patch.insert(patch.end(), extra.begin(), extra.end());
    return true;
}

}  // namespace orv
