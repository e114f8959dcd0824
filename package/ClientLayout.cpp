/*
 * Recognises a client directory by its executable, reads small text files, and converts between a
 * patcher's file name and the two versions in it. Paths are plain strings joined by appending, so
 * a directory passed in must already end in its separator.
 */
#include "package/ClientLayout.h"

#include "platform/CodePage936.h"
#include "platform/FileSystem.h"

namespace orv {
namespace {

// Gives -1 for no match, so that positions can be compared as signed numbers. In code page 936 the
// second byte of a character can equal '_', which a plain byte search would mistake for a
// separator.
int LastCharPosition(const std::string& text, char c) {
    const size_t pos = Cp936FindLastChar(text, c);
    return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

}  // namespace

const char kClientExecutable[] = "Orvanta.exe";
const char kVersionFile[] = "config\\current_version.ini";

bool IsClientDirectory(std::string& dir) {
    // The top level is tried first, so dir stays unchanged when both places hold the executable.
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
    // Text mode may deliver fewer characters than the file's size, so the text is cut to what was
    // read.
    text.resize(std::fread(text.data(), 1, text.size(), file.get()));
    return text.substr(0, text.find('\0'));
}

std::optional<PatchVersions> ParsePatchVersions(const std::string& patcherPath) {
    const int dot = LastCharPosition(patcherPath, '.');
    const int us2 = LastCharPosition(patcherPath, '_');
    const int us1 = us2 >= 1 ? LastCharPosition(patcherPath.substr(0, static_cast<size_t>(us2)), '_') : -1;
    // Name and both versions must be non-empty. In "a_1.0_1.1.exe" us1 is 1, us2 is 5 and dot is
    // 9, giving "1.0" and "1.1"; "_1.0_1.1.exe" is refused because us1 is 0.
    if (!(dot > us2 + 1 && us2 > us1 + 1 && us1 > 0)) return std::nullopt;
    PatchVersions versions;
    versions.from = patcherPath.substr(static_cast<size_t>(us1 + 1), static_cast<size_t>(us2 - us1 - 1));
    versions.to = patcherPath.substr(static_cast<size_t>(us2 + 1), static_cast<size_t>(dot - us2 - 1));
    return versions;
}

std::string PatcherFileName(const PatchVersions& versions, const std::string& extension) {
    return "Orvanta_" + versions.from + "_" + versions.to + extension;
}

}  // namespace orv
