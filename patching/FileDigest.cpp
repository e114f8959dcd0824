/*
 * Computes MD5 digests through OpenSSL's EVP interface, for a file read in 4096-byte pieces or for
 * bytes in memory, and compares them or writes them as hex. A file that cannot be opened yields no
 * digest and so matches nothing. OpenSSL may keep state per thread, which the last function gives
 * back for the calling thread.
 */
#include "patching/FileDigest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <memory>

#include "platform/FileSystem.h"

namespace orv {

std::optional<Md5Digest> FileDigest(const std::string& path) {
    File file = OpenFile(path, "rb");
    if (!file) return std::nullopt;

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return std::nullopt;
    unsigned char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        if (EVP_DigestUpdate(context.get(), buffer, got) != 1) return std::nullopt;
    }
    Md5Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size())
        return std::nullopt;
    return digest;
}

Md5Digest BytesDigest(const std::vector<uint8_t>& bytes) {
    Md5Digest digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr);
    return digest;
}

int CompareDigests(const Md5Digest& a, const Md5Digest& b) {
    for (size_t i = 0; i < a.size(); ++i) {
        // The first differing byte decides, compared unsigned: 0x80 ranks above 0x7F whatever
        // follows.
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
        // High half first, so 0xA7 becomes "a7" and 16 bytes fill the 32 characters reserved.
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
    OPENSSL_thread_stop();
}

}  // namespace orv
