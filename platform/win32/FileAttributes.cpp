#include "platform/FileAttributes.h"

#include <windows.h>

#include "platform/win32/WideText.h"

namespace orv {

void AllowReplacingFile(const std::string& path) {
    std::wstring wide;
    if (!Cp936ToWide(path, wide)) return;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return;
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return;
    const DWORD kept = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW(wide.c_str(), kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL);
}

}  // namespace orv
