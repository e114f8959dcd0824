#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <random>

#include "platform/HostPath.h"
#include "tools/HostFiles.h"

namespace orv::test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orvanta-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot create a scratch directory";
    host_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(host_, ignored);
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
    return std::filesystem::exists(hostPath, ignored);
}

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

}  // namespace orv::test
