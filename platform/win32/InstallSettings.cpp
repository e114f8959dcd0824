#include "platform/InstallSettings.h"

#include <windows.h>

#include "platform/win32/WideText.h"

namespace orv {
namespace {

constexpr size_t kMaxSettingBytes = 259;  // what the value's 260-byte buffer holds as text

// The value under one registry view; false when the key or value is missing, is not a string,
// or has no code page 936 form of at most 259 bytes. A longer path is never cut to fit.
bool ReadInstallPathFromView(REGSAM view, std::string& value) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Halvorn\\Orvanta", 0, KEY_READ | view, &key) !=
        ERROR_SUCCESS)
        return false;
    wchar_t buffer[kMaxSettingBytes + 1] = {};
    DWORD type = 0;
    DWORD bytes = sizeof buffer - sizeof buffer[0];  // room for a terminator the value may lack
    const LONG status =
        RegQueryValueExW(key, L"InstallPath", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    std::wstring wide(buffer, bytes / sizeof buffer[0]);
    wide = wide.substr(0, wide.find(L'\0'));
    return WideToCp936(wide, value) && value.size() <= kMaxSettingBytes;
}

}  // namespace

// A 32-bit installer writes under the 32-bit view of the registry, which a 64-bit program
// does not see by default; that view is asked first, then the program's own.
bool ReadInstallPathSetting(std::string& value) {
    return ReadInstallPathFromView(KEY_WOW64_32KEY, value) || ReadInstallPathFromView(KEY_WOW64_64KEY, value);
}

std::string DefaultInstallDirectory() {
    return "C:\\Program Files\\Tessaly\\Orvanta";
}

}  // namespace orv
