#include "patching/apply/FileDigest.h"

#include <cstdio>
#include <memory>
#include <new>

#include "patching/WorkReport.h"
#include "platform/FileSystem.h"
#include "platform/Md5.h"

namespace orv {
namespace {
constexpr size_t kDigestPiece = size_t{256} << 10;
}  // namespace

std::optional<Md5Digest> FileDigest(const std::string& path) {
    File file = OpenFile(path, "rb");
    if (!file) return std::nullopt;

    // Large pieces: a digest of hundreds of megabytes then costs what reading them costs. A small
    // file gets a buffer its own size (not cleared: every byte hashed was read into it).
    const int64_t size = file.Size();
    const size_t pieceSize =
        size >= 0 && size < int64_t{kDigestPiece} ? static_cast<size_t>(size) + 1 : kDigestPiece;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[pieceSize]);
    if (buffer == nullptr) return std::nullopt;
    Md5Hasher hasher;
    size_t got;
    while ((got = std::fread(buffer.get(), 1, pieceSize, file.get())) > 0) {
        if (!hasher.Update(buffer.get(), got)) return std::nullopt;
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

bool FileMatchesDigest(const std::string& path, const Md5Digest& expected) {
    const std::optional<Md5Digest> actual = FileDigest(path);
    return actual && CompareDigests(*actual, expected) == 0;
}

void ReleaseDigestThreadState() {
    ReleaseMd5ThreadState();
}

}  // namespace orv
