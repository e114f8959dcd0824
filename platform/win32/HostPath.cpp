#include "platform/HostPath.h"

#include <algorithm>

#include "platform/CodePage936.h"

namespace orv {

// On Windows the host form handed to front ends and tests is UTF-8 with backslashes; the file
// operations themselves go from the internal form straight to UTF-16. Windows takes '/' as a
// separator too, so a host path's slashes become the internal form's backslashes (swapped on
// the UTF-8 side, where 0x2F is never part of a double-byte character).
bool ToHostPath(const std::string& internalPath, std::string& hostPath) {
    return Cp936ToUtf8(internalPath, hostPath);
}

bool FromHostPath(const std::string& hostPath, std::string& internalPath) {
    std::string utf8 = hostPath;
    std::replace(utf8.begin(), utf8.end(), '/', '\\');
    return Utf8ToCp936(utf8, internalPath);
}

}  // namespace orv
