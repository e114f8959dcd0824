#include "platform/FileAttributes.h"

#include <windows.h>

#include "platform/win32/HeldPath.h"

namespace orv {

// Below the install directory the path is reached from the held directory like every other
// operation's, and a link there is left as it is: clearing the bit through it would change a file
// elsewhere. Only a read-only file costs the look at the last component.
void AllowReplacingFile(const std::string& path) {
    HeldPath held;
    if (!held.Open(path)) return;
    const std::wstring& wide = held.wide();
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return;
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0 || held.LastIsLink()) return;
    const DWORD kept = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW(wide.c_str(), kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL);
}

}  // namespace orv
