#pragma once
// The one boundary between the internal form of paths (code page 936 bytes, backslash
// separators) and the host's own paths. Only platform/ uses it to reach the operating system;
// front ends and tests use it for paths that come from the host (arguments, user input).

#include <string>

namespace orv {

// Internal -> host. False when the text does not convert; a path is never guessed.
bool ToHostPath(const std::string& internalPath, std::string& hostPath);

// Host -> internal. False when the host path has no code page 936 form.
bool FromHostPath(const std::string& hostPath, std::string& internalPath);

}  // namespace orv
