#include "platform/InstallSettings.h"

#include <cstdio>
#include <cstdlib>

#include "platform/HostPath.h"

namespace orv {

namespace {
constexpr size_t kMaxSettingBytes = 259;  // what the registry value's 260-byte buffer holds as text
}

bool ReadInstallPathSetting(std::string& value) {
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    std::string first = dirs != nullptr ? dirs : "";
    first = first.substr(0, first.find(':'));
    if (first.empty()) first = "/etc/xdg";

    std::FILE* file = std::fopen((first + "/Halvorn/Orvanta/InstallPath").c_str(), "rb");
    if (file == nullptr) return false;
    char buffer[kMaxSettingBytes + 1] = {};
    const size_t got = std::fread(buffer, 1, kMaxSettingBytes, file);
    std::fclose(file);
    std::string text(buffer, got);
    text = text.substr(0, text.find('\0'));
    // A text file usually ends with a line break, which a registry string never holds.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return FromHostPath(text, value);
}

std::string DefaultInstallDirectory() {
    return "\\opt\\Tessaly\\Orvanta";
}

}  // namespace orv
