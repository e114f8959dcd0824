#include "resources/PackageOffsetSlot.h"

#include <windows.h>

#include "platform/win32/WideText.h"
#include "resources/win32/ResourceIds.h"

namespace orv {

// The slot is string resource 129 of the executable (patcher.rc), read by the system's string
// loader into a 64-character buffer, so at most 63 characters arrive.
std::string ReadPackageOffsetSlot() {
    wchar_t buffer[kPackageOffsetSlotSize] = {};
    const int length = LoadStringW(GetModuleHandleW(nullptr), IDS_PACKAGE_OFFSET, buffer, kPackageOffsetSlotSize);
    std::string text;
    if (length <= 0 || !WideToCp936(std::wstring(buffer, static_cast<size_t>(length)), text)) return "";
    return text;
}

}  // namespace orv
