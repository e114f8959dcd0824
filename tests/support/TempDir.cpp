/*
 * Gives a test its own folder, and the helpers for bytes, paths and random data that work in it.
 * TempDir owns the folder from its constructor to its destructor. Names are joined in the host
 * form, which InternalPath then converts, and a failed write or conversion is reported as a test
 * failure right here.
 */
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "platform/HostPath.h"
#include "tools/HostFiles.h"

namespace orv::test {

TempDir::TempDir() {
    // The system's temporary folder ($TMPDIR on POSIX), under a name no other test holds.
    std::error_code failure;
    const std::filesystem::path base = std::filesystem::temp_directory_path(failure);
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100 && host_.empty(); ++attempt) {
        const std::filesystem::path candidate = base / ("orvanta-test-" + std::to_string(random()));
        // create_directory returns false for a folder that already exists, so a taken name leads
        // to another try and not to a shared folder. After 100 failed tries host_ stays empty.
        if (std::filesystem::create_directory(candidate, failure)) {
            const std::u8string utf8 = candidate.generic_u8string();
            host_.assign(utf8.begin(), utf8.end());
        }
    }
    if (host_.empty()) ADD_FAILURE() << "cannot create a scratch directory";
}

TempDir::~TempDir() {
    std::error_code ignored;
    // An empty host_ means that no folder was made, so there is nothing to remove. The error-code
    // form reports a file-system error without throwing from the destructor.
    if (!host_.empty()) std::filesystem::remove_all(HostFsPath(host_), ignored);
}

std::string TempDir::internal(const std::string& name) const {
    return InternalPath(name.empty() ? host_ + "/" : host(name));
}

std::string InternalPath(const std::string& hostPath) {
    std::string internal;
    EXPECT_TRUE(FromHostPath(hostPath, internal)) << hostPath;
    return internal;
}

void WriteBytes(const std::string& hostPath, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(WriteHostFile(hostPath, bytes)) << "cannot write " << hostPath;
}

void WriteText(const std::string& hostPath, const std::string& text) {
    WriteBytes(hostPath, Bytes(text));
}

std::vector<uint8_t> ReadBytes(const std::string& hostPath) {
    return ReadHostFile(hostPath);
}

bool Exists(const std::string& hostPath) {
    std::error_code ignored;
    return std::filesystem::exists(HostFsPath(hostPath), ignored);
}

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
    // The standard fixes the sequence of mt19937, so a seed gives the same bytes on both hosts;
    // fixture names made from the contents depend on that.
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

std::vector<uint8_t> SkewedRandomBytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random() % 7 == 0 ? random() : random() % 16);
    return bytes;
}

}  // namespace orv::test
