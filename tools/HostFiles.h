#pragma once
// Whole files by host path, for the tools, benchmarks and tests that work on host trees.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orv {

// A host path (UTF-8 on every host) as the file system library takes it; on Windows that is
// the UTF-16 name, which the narrow constructor would get wrong for non-ASCII names.
std::filesystem::path HostFsPath(const std::string& path);

// The UTF-8 text of a path the file system library gives (on Windows, from its UTF-16 name).
std::string HostPathText(const std::filesystem::path& path);

// The whole file; empty when it cannot be read.
std::vector<uint8_t> ReadHostFile(const std::string& path);

// Writes the whole file, replacing it; false when that fails.
bool WriteHostFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace orv
