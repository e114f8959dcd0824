#include "app/InstallDirectory.h"

#include "package/EntryNames.h"
#include "package/PackageMessages.h"
#include "platform/CodePage936.h"
#include "platform/FileSystem.h"
#include "platform/InstallSettings.h"

namespace orv {
namespace {

constexpr size_t kMaxInstallDirBytes = 259;  // what the job's 260-byte installDir holds
const char kClientExecutable[] = "Orvanta.exe";
const char kVersionFile[] = "config\\current_version.ini";

int LastCharPosition(const std::string& text, char c) {
    const size_t pos = Cp936FindLastChar(text, c);
    return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

bool EndsWithBackslash(const std::string& text) {
    // The last character, not the last byte: a 0x5C trail byte ends a name, not a directory.
    const size_t pos = Cp936FindLastChar(text, '\\');
    return pos != std::string::npos && pos + 1 == text.size();
}

std::string NotClientDirectoryText() {
    return UpdateFailedText(Gbk("您所选择的路径不是Orvanta的安装目录，请重新选择。"));
}

std::string VersionMismatchText(const std::string& current, const std::string& from) {
    return Gbk("您的版本不匹配。 \r\n当前您的版本：") + current + Gbk(" \r\n更新要求版本：") + from +
           Gbk(" \r\n我们建议您使用自动更新，或者重新下载更新补丁！");
}

}  // namespace

std::string LocateInstallDirectory() {
    std::string field = DefaultInstallDirectory();
    std::string cwd;
    if (GetWorkingDirectory(cwd)) {
        const size_t slash = Cp936FindLastChar(cwd, '\\');
        if (slash != std::string::npos) {
            // The parent of the working directory; the working directory itself is never tested.
            std::string candidate = cwd.substr(0, slash + 1);
            if (IsClientDirectory(candidate)) return candidate;
        }
    }
    std::string recorded;
    if (ReadInstallPathSetting(recorded)) field = recorded;
    return field;
}

void NormalizeInstallDirectory(std::string& dir) {
    for (size_t pos = 0; pos < dir.size();) {
        const size_t length = Cp936CharLength(dir, pos);
        if (length == 1 && dir[pos] == '/') dir[pos] = '\\';
        pos += length;
    }
    if (!dir.empty() && !EndsWithBackslash(dir)) dir += '\\';
}

bool IsClientDirectory(std::string& dir) {
    if (PathExists(dir + kClientExecutable)) return true;
    if (PathExists(dir + "bin\\" + kClientExecutable)) {
        dir += "bin\\";
        return true;
    }
    return false;
}

std::string ReadTextFile(const std::string& path) {
    File file = OpenFile(path, "rt");
    if (!file) return std::string();
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return std::string();
    const long size = std::ftell(file.get());
    if (size <= 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return std::string();
    std::string text(static_cast<size_t>(size), '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file.get()));
    return text.substr(0, text.find('\0'));
}

std::optional<PatchVersions> ParsePatchVersions(const std::string& patcherPath) {
    const int dot = LastCharPosition(patcherPath, '.');
    const int us2 = LastCharPosition(patcherPath, '_');
    const int us1 = us2 >= 1 ? LastCharPosition(patcherPath.substr(0, static_cast<size_t>(us2)), '_') : -1;
    if (!(dot > us2 + 1 && us2 > us1 + 1 && us1 > 0)) return std::nullopt;
    PatchVersions versions;
    versions.from = patcherPath.substr(static_cast<size_t>(us1 + 1), static_cast<size_t>(us2 - us1 - 1));
    versions.to = patcherPath.substr(static_cast<size_t>(us2 + 1), static_cast<size_t>(dot - us2 - 1));
    return versions;
}

InstallCheck CheckInstallTarget(const std::string& fieldText, const std::string& fromVersion) {
    InstallCheck check;
    std::string dir = fieldText;
    NormalizeInstallDirectory(dir);
    // A directory the job cannot hold whole is refused rather than cut short.
    if (!IsClientDirectory(dir) || dir.size() > kMaxInstallDirBytes) {
        check.message = NotClientDirectoryText();
        return check;
    }
    const std::string current = ReadTextFile(dir + kVersionFile);
    if (Cp936Compare(fromVersion, current) != 0) {
        check.message = VersionMismatchText(current, fromVersion);
        return check;
    }
    check.ok = true;
    check.installDir = dir;
    return check;
}

void CreatePathDirectories(const std::string& path) {
    for (size_t pos = 0; pos < path.size();) {
        const size_t length = Cp936CharLength(path, pos);
        if (length == 1 && path[pos] == '\\') MakeDirectory(path.substr(0, pos));
        pos += length;
    }
}

void CreateEntryDirectories(const std::string& installDir, const std::string& entryName) {
    if (IsPlainRelativePath(entryName)) CreatePathDirectories(installDir + entryName);
}

}  // namespace orv
