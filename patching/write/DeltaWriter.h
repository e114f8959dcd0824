#pragma once
// Makes BSDIFF40 deltas, the form the applier reads (and Debian's bspatch): control, diff and
// extra streams, each bzip2-compressed. The same inputs always give the same bytes, whatever
// number of threads does the work.

#include <cstdint>
#include <span>
#include <vector>

namespace orv {

// threads: how many threads the writer may use; 0 means its share of the cores among the
// writers running in the process at each step (one per core when it runs alone). False only
// when the library fails (out of memory) or a file reaches 2 GiB, which 32-bit patch positions
// cannot address.
bool MakeDelta(std::span<const uint8_t> oldData, std::span<const uint8_t> newData,
               std::vector<uint8_t>& patch, unsigned threads = 0);

enum class FromEmpty { Smaller, NotSmaller, Failed };

// The delta from the empty file, exactly as MakeDelta({}, newData) makes it, when it is shorter
// than limit bytes (Smaller, patch holds it). Its extra stream, the whole new file compressed,
// is made last and stopped as soon as the delta can no longer come in under limit, so a caller
// that already has a small delta from the old file pays little to rule this one out.
// NotSmaller leaves patch as it was. Failed: as for MakeDelta.
FromEmpty MakeDeltaFromEmptyIfSmaller(std::span<const uint8_t> newData, size_t limit, std::vector<uint8_t>& patch);

}  // namespace orv
