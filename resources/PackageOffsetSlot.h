#pragma once
// The package offset slot: the text that tells the patcher where its appended package starts
// (the executable's string resource 129). A builder finds the slot in a copy of the stub by its
// marker, overwrites all of it with the decimal offset, and appends the package. The rest of the
// slot is zero bytes in the POSIX stub; in the Windows stub it stays a string of 63 UTF-16
// characters, its length unchanged, padded with blanks, which the offset's reading stops at. An
// untouched stub reads as offset 0.

#include <cstddef>
#include <string>

namespace orv {

constexpr size_t kPackageOffsetSlotSize = 64;

// The slot's text in a stub that no builder has filled: the POSIX stub's slot, and mkpatch's
// search. (The Windows stub's string table in patcher.rc starts with the same text.) A macro, so
// that the slot's array can be initialised from it; only the slot itself may hold it in a stub.
#define ORVANTA_PACKAGE_OFFSET_SLOT_MARKER "ORVANTA-PACKAGE-OFFSET-SLOT"

// The slot's text as it stands in the running executable: at most 63 characters.
std::string ReadPackageOffsetSlot();

}  // namespace orv
