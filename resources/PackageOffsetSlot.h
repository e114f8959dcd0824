#pragma once
// The package offset slot: the text that tells the patcher where its appended package starts
// (the executable's string resource 129). A builder finds the slot in a copy of the stub by its
// marker, overwrites all of it with the decimal offset followed by zero bytes, and appends the
// package. An untouched stub reads as offset 0.

#include <cstddef>
#include <string>

namespace orv {

constexpr size_t kPackageOffsetSlotSize = 64;

// The slot's text as it stands in the running executable: at most 63 characters.
std::string ReadPackageOffsetSlot();

}  // namespace orv
