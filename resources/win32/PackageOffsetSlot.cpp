#include "resources/PackageOffsetSlot.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/WideText.h"
#include "resources/win32/ResourceIds.h"

namespace orv {

// The slot is string resource 129 of the executable (patcher.rc). It is read from the string
// table as the system's string loader reads it into a 64-character buffer, so at most 63
// characters arrive; but without that loader, which lives in the window DLL (user32) that an
// unattended run never needs to load. The table is kept in blocks of sixteen strings, block
// number id / 16 + 1, each string its length in UTF-16 units followed by those units.
std::string ReadPackageOffsetSlot() {
    const HMODULE self = GetModuleHandleW(nullptr);
    const HRSRC block = FindResourceW(self, MAKEINTRESOURCEW(IDS_PACKAGE_OFFSET / 16 + 1), RT_STRING);
    const HGLOBAL loaded = block != nullptr ? LoadResource(self, block) : nullptr;
    const auto* units = loaded != nullptr ? static_cast<const WCHAR*>(LockResource(loaded)) : nullptr;
    if (units == nullptr) return "";
    const size_t count = SizeofResource(self, block) / sizeof(WCHAR);
    size_t at = 0;
    for (int skipped = 0; skipped < IDS_PACKAGE_OFFSET % 16 && at < count; ++skipped)
        at += 1 + units[at];
    if (at >= count || units[at] == 0) return "";
    const size_t length = std::min<size_t>(units[at], kPackageOffsetSlotSize - 1);
    if (length > count - at - 1) return "";
    std::string text;
    if (!WideToCp936(std::wstring(units + at + 1, length), text)) return "";
    return text;
}

}  // namespace orv
