#pragma once
// Writing a file so that it is never seen half-written: the content goes to a scratch file
// beside it (the name followed by ".orvanta-new"), is flushed to the disk, and is then renamed over the path
// in one step.

#include <cstddef>
#include <cstdint>
#include <string>

namespace orv {

// True when path now holds exactly the given bytes, with the access rights of the file it
// replaces. On failure the scratch file is removed and whatever stood at path before is
// untouched.
bool ReplaceFileContents(const std::string& path, const uint8_t* data, size_t size);

}  // namespace orv
