#include "patching/apply/FileDigest.h"

#include <cstdio>

#include "patching/WorkReport.h"
#include "platform/FileSystem.h"
#include "platform/Md5.h"

namespace orv {

std::optional<Md5Digest> FileDigest(const std::string& path) {
    File file = OpenFile(path, "rb");
    if (!file) return std::nullopt;

    Md5Hasher hasher;
    unsigned char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        if (!hasher.Update(buffer, got)) return std::nullopt;
        ReportWork(got);
    }
    Md5Digest digest;
    if (!hasher.Finish(digest)) return std::nullopt;
    return digest;
}

Md5Digest BytesDigest(std::span<const uint8_t> bytes) {
    Md5Hasher hasher;
    Md5Digest digest{};
    if (hasher.Update(bytes.data(), bytes.size())) hasher.Finish(digest);
    return digest;
}

int CompareDigests(const Md5Digest& a, const Md5Digest& b) {
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
    }
    return 0;
}

std::string DigestToHex(const Md5Digest* digest) {
    if (digest == nullptr) return std::string();
    static const char kHexDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(32);
    for (uint8_t byte : *digest) {
        text += kHexDigits[byte >> 4];
        text += kHexDigits[byte & 0x0F];
    }
    return text;
}

bool FileMatchesDigest(const std::string& path, const Md5Digest& expected) {
    const std::optional<Md5Digest> actual = FileDigest(path);
    return actual && CompareDigests(*actual, expected) == 0;
}

void ReleaseDigestThreadState() {
    ReleaseMd5ThreadState();
}

}  // namespace orv
