#pragma once
// A scratch directory of its own for one fuzzing process, on a memory file system where the
// host has one, so that the file work of every run stays fast and never reaches a real client.

#include <cstddef>
#include <cstdint>
#include <string>

namespace orv::fuzz {

// The scratch directory in the internal form, ending in a backslash. Made on first use; the
// process ends when it cannot be made.
const std::string& ScratchDir();

// Empties the scratch directory (what an earlier run left behind must not steer this one).
void ClearScratchDir();

// Writes bytes to ScratchDir() + name; the process ends when that fails.
std::string WriteScratchFile(const std::string& name, const uint8_t* data, size_t size);

}  // namespace orv::fuzz
