#pragma once
// File attributes that block the update of a client file.

#include <string>

namespace orv {

// Lets the patcher replace or delete the file at path (internal form). On Windows a read-only
// file (as a client copied from a disc or unpacked by some tools carries them) can be neither
// deleted nor renamed over: its read-only attribute is cleared, and every other attribute kept.
// On POSIX a file's mode blocks neither, and it is left as it is. Nothing happens to a path that
// is not there; a failure shows in the operation that follows.
void AllowReplacingFile(const std::string& path);

}  // namespace orv
