/*
 * Converts between UTF-8 strings and file system paths, and reads or writes a whole file in one
 * call through that conversion.
 */
#include "tools/HostFiles.h"

#include <filesystem>
#include <fstream>

namespace orv {

std::filesystem::path HostFsPath(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string HostPathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::vector<uint8_t> ReadHostFile(const std::string& path) {
    std::ifstream in(HostFsPath(path), std::ios::binary | std::ios::ate);
    if (!in) return {};
    // The file was opened at its end, so the position is its size; seekg must go back before
    // reading.
    std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A short read drops everything, so callers never get a half-filled buffer.
    if (!in) bytes.clear();
    return bytes;
}

bool WriteHostFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(HostFsPath(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace orv
