#pragma once
// Makes BSDIFF40 deltas, the form the applier reads: the bsdiff 4 match search over a suffix
// array of the old file, then the control, diff and extra streams, each bzip2-compressed.
// The same inputs always give the same bytes.

#include <cstdint>
#include <vector>

namespace orv {

// False only when the library fails (out of memory) or a file reaches 2 GiB, which 32-bit
// patch positions cannot address.
bool MakeDelta(const std::vector<uint8_t>& oldData, const std::vector<uint8_t>& newData,
               std::vector<uint8_t>& patch);

}  // namespace orv
