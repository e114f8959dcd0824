#pragma once
// Turns a copy of the patcher stub into the head of a package-bearing patcher: the offset slot
// is found by its marker and overwritten with the stub's length in decimal.

#include <cstdint>
#include <string>
#include <vector>

namespace orv {

// Fills the slot of stub with the decimal text of packageOffset followed by zero bytes.
// False, with a message, when the marker is not in stub exactly once.
bool FillPackageOffsetSlot(std::vector<uint8_t>& stub, int64_t packageOffset, std::string& error);

}  // namespace orv
