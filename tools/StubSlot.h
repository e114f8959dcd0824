#pragma once
// Turns a copy of the patcher stub into the head of a package-bearing patcher: the offset slot
// is found by its marker and overwritten with the stub's length in decimal.
//
// A POSIX stub carries the slot as 64 bytes of ASCII, the marker followed by zero bytes. A
// Windows stub (a PE image) carries it as string resource 129: a string table entry of 63
// UTF-16LE characters, its 16-bit length first, starting with the marker.

#include <cstdint>
#include <string>
#include <vector>

namespace orv {

// True when stub is a Windows program: an MZ header whose e_lfanew leads to "PE\0\0".
bool IsWindowsStub(const std::vector<uint8_t>& stub);

// The patcher's file name extension for this stub: ".exe" for a Windows stub, ".run" otherwise.
std::string PatcherExtension(const std::vector<uint8_t>& stub);

// Fills the slot of stub with the decimal text of packageOffset: followed by zero bytes in a
// POSIX stub, by blanks in a Windows stub (so that the string keeps its length). False, with
// a message, when the marker is not in stub exactly once or the slot is not whole.
bool FillPackageOffsetSlot(std::vector<uint8_t>& stub, int64_t packageOffset, std::string& error);

}  // namespace orv
