#include "app/InstallDirectory.h"

#include "package/PackageMessages.h"
#include "platform/CodePage936.h"
#include "platform/ConfinedDirectory.h"
#include "platform/FileSystem.h"
#include "platform/InstallSettings.h"

namespace orv {
namespace {

constexpr size_t kMaxInstallDirBytes = 259;  // what the job's 260-byte installDir holds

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

ProposedInstallDirectory LocateInstallDirectory() {
    std::string cwd;
    if (GetWorkingDirectory(cwd)) {
        const size_t slash = Cp936FindLastChar(cwd, '\\');
        if (slash != std::string::npos) {
            // The parent of the working directory; the working directory itself is never tested.
            std::string candidate = cwd.substr(0, slash + 1);
            if (IsClientDirectory(candidate))
                return {candidate, InstallDirectorySource::AboveWorkingDirectory};
        }
    }
    std::string recorded;
    if (ReadInstallPathSetting(recorded)) return {recorded, InstallDirectorySource::RecordedSetting};
    return {DefaultInstallDirectory(), InstallDirectorySource::Default};
}

void NormalizeInstallDirectory(std::string& dir) {
    for (size_t pos = 0; pos < dir.size();) {
        const size_t length = Cp936CharLength(dir, pos);
        if (length == 1 && dir[pos] == '/') dir[pos] = '\\';
        pos += length;
    }
    if (!dir.empty() && !EndsWithBackslash(dir)) dir += '\\';
}

InstallCheck CheckInstallTarget(const std::string& fieldText, const std::string& fromVersion) {
    InstallCheck check;
    std::string dir = fieldText;
    NormalizeInstallDirectory(dir);
    // The directory is opened once, here, before anything is read from it, and held for the
    // update: the client's executable, its bin folder and its version file are found from that
    // handle, and a link planted below it (a version file that leads elsewhere) is never followed.
    // A failed check lets go of it again. A directory the job cannot hold whole is refused rather
    // than cut short.
    if (!ConfineToDirectory(dir) || !IsClientDirectory(dir) || dir.size() > kMaxInstallDirBytes) {
        EndConfinement();
        check.message = NotClientDirectoryText();
        return check;
    }
    const std::string current = ReadTextFile(dir + kVersionFile);
    if (Cp936Compare(fromVersion, current) != 0) {
        EndConfinement();
        check.message = VersionMismatchText(current, fromVersion);
        return check;
    }
    check.ok = true;
    check.installDir = dir;
    return check;
}

}  // namespace orv
