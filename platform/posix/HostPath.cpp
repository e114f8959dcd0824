#include "platform/HostPath.h"

#include <algorithm>

#include "platform/CodePage936.h"

namespace orv {

// On POSIX the host form is UTF-8 with slashes. The separators are swapped on the UTF-8 side,
// where 0x5C is always a backslash and never the trail byte of a double-byte character.
bool ToHostPath(const std::string& internalPath, std::string& hostPath) {
    if (!Cp936ToUtf8(internalPath, hostPath)) return false;
    std::replace(hostPath.begin(), hostPath.end(), '\\', '/');
    return true;
}

bool FromHostPath(const std::string& hostPath, std::string& internalPath) {
    std::string utf8 = hostPath;
    std::replace(utf8.begin(), utf8.end(), '/', '\\');
    return Utf8ToCp936(utf8, internalPath);
}

}  // namespace orv
