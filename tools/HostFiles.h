#pragma once
// Whole files by host path, for the tools, benchmarks and tests that work on host trees.

#include <cstdint>
#include <string>
#include <vector>

namespace orv {

// The whole file; empty when it cannot be read.
std::vector<uint8_t> ReadHostFile(const std::string& path);

// Writes the whole file, replacing it; false when that fails.
bool WriteHostFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace orv
