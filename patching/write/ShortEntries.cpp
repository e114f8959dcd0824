/*
 * Rewrites the control entries in two passes, so that diff stretches that do not pay for
 * themselves become extra bytes. The first pass keeps each run of short entries or folds it whole
 * into the entry before it; the second folds in the tiny ones left. Folding only lengthens an
 * extraLength, so the entries still cover the same new bytes in order.
 */
#include "patching/write/ShortEntries.h"

#include <cmath>

namespace orv {
namespace {

// Byte counts and the bits an order-0 coder needs for them.
struct ByteCounts {
    uint32_t counts[256] = {};
    int64_t total = 0;

    void Add(uint8_t byte) {
        ++counts[byte];
        ++total;
    }
    // Four each of two byte values give 4 * log2(8 / 4) twice, 8 bits. Zero counts are skipped, as
    // 0 times infinity would make the sum NaN.
    double Bits() const {
        double bits = 0;
        for (const uint32_t count : counts)
            if (count > 0) bits += count * std::log2(static_cast<double>(total) / count);
        return bits;
    }
};

// Where the new bytes of entries [first, last) end.
int64_t ChainEnd(const std::vector<ControlEntry>& entries, size_t last) {
    const ControlEntry& entry = entries[last - 1];
    return entry.newStart + entry.diffLength + entry.extraLength;
}

// Whether entries [first, last) cost more as they are than as extra bytes.
bool ChainCostsMore(std::span<const uint8_t> oldData, std::span<const uint8_t> newData,
                    const std::vector<ControlEntry>& entries, size_t first, size_t last) {
    const int64_t oldSize = static_cast<int64_t>(oldData.size());
    ByteCounts diff, extra, plain;
    for (size_t k = first; k < last; ++k) {
        const ControlEntry& entry = entries[k];
        for (int64_t i = 0; i < entry.diffLength; ++i) {
            const int64_t oldAt = entry.oldStart + i;
            const uint8_t byte = newData[static_cast<size_t>(entry.newStart + i)];
            // As the applier adds: an old position outside the old file adds nothing.
            const uint8_t old = oldAt >= 0 && oldAt < oldSize ? oldData[static_cast<size_t>(oldAt)] : 0;
            diff.Add(static_cast<uint8_t>(byte - old));
            plain.Add(byte);
        }
        for (int64_t i = 0; i < entry.extraLength; ++i) {
            const uint8_t byte = newData[static_cast<size_t>(entry.newStart + entry.diffLength + i)];
            extra.Add(byte);
            plain.Add(byte);
        }
    }
    // Two entries add 112 bits to their streams' estimates; a tie keeps the chain.
    const double asTheyAre = static_cast<double>(last - first) * kEntryBits + diff.Bits() + extra.Bits();
    return plain.Bits() < asTheyAre;
}

}  // namespace

void TurnCostlyShortEntriesIntoExtra(std::span<const uint8_t> oldData, std::span<const uint8_t> newData,
                                     std::vector<ControlEntry>& entries) {
    std::vector<ControlEntry> weighed;
    weighed.reserve(entries.size());
    for (size_t k = 0; k < entries.size();) {
        // Goes in unweighed, so that weighed.back() exists below.
        if (weighed.empty()) {
            weighed.push_back(entries[k++]);
            continue;
        }
        size_t last = k;
        while (last < entries.size() && entries[last].diffLength < kShortDiff)
            ++last;
        if (last > k && ChainCostsMore(oldData, newData, entries, k, last)) {
            // The chain's bytes directly follow the previous entry's: a chain from 100 to 175 adds
            // 75.
            weighed.back().extraLength += ChainEnd(entries, last) - entries[k].newStart;
            k = last;
            continue;
        }
        for (; k < last; ++k)
            weighed.push_back(entries[k]);
        // The entry that ended the run is not short; taking it here also moves k on when the run
        // was empty.
        if (k < entries.size()) weighed.push_back(entries[k++]);
    }
    entries.clear();
    for (const ControlEntry& entry : weighed) {
        // Catches tiny entries in chains that were kept; extra bytes folded into them earlier move
        // along.
        if (!entries.empty() && entry.diffLength < kTinyDiff) {
            entries.back().extraLength += entry.diffLength + entry.extraLength;
            continue;
        }
        entries.push_back(entry);
    }
}

}  // namespace orv
