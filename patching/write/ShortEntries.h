#pragma once
// The matches the writer takes are judged one at a time, by length. Where new data shares only
// short pieces with the old file (a rebuilt index, a table of hashes, the constant pools of
// classes that changed), that gives long chains of short matches at scattered old positions,
// each with a control entry whose old step is as good as random and compresses badly, and the
// pieces they take are often the very ones that would have compressed well among the extra bytes
// around them. So once the layout is made, such chains are weighed as a whole against plain
// extra bytes, and matches too short to pay for an entry of their own give way.

#include <cstdint>
#include <span>
#include <vector>

#include "patching/write/DeltaWriterStreams.h"

namespace orv {

// Entries whose diff stretch is shorter than kShortDiff bytes are short; a chain of them is
// weighed by an order-0 estimate of its diff and extra bytes, plus kEntryBits for each entry,
// against the same estimate of all its new bytes as extra bytes.
constexpr int64_t kShortDiff = 96;
constexpr double kEntryBits = 56;
// An entry whose diff stretch is shorter than this becomes extra bytes, whatever the estimate.
constexpr int64_t kTinyDiff = 16;

// The entries, laid out front to back, with costly chains of short entries and every tiny entry
// turned into extra bytes of the entry before them. The first entry stays: the applier starts
// at old position 0, and its new bytes start the file.
void TurnCostlyShortEntriesIntoExtra(std::span<const uint8_t> oldData, std::span<const uint8_t> newData,
                                     std::vector<ControlEntry>& entries);

}  // namespace orv
