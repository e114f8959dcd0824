#pragma once
// The data the benchmarks diff and patch.

#include <cstddef>
#include <string>

namespace orv::bench {

// Two versions of a large binary, megabytes long: the machine's own shared libraries back to
// back, and the same moved around as a rebuild does (scattered changed bytes, a few insertions
// and deletions). A fixed seed; written once and reused while the sizes match.
void MakeRealisticPair(const std::string& oldFile, const std::string& newFile, size_t megabytes);

}  // namespace orv::bench
