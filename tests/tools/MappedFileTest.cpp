/*
 * Checks that a mapped file shows exactly the bytes on disk, and that a failed Open leaves no
 * bytes.
 */
#include "tools/MappedFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "tests/support/TempDir.h"

namespace orv {
namespace {

TEST(MappedFile, GivesTheFileAsItIsOrSaysItCannot) {
    test::TempDir dir;
    // UTF-8 names reach the host as they are: 地图/主城.bin
    std::filesystem::create_directories(dir.host("\xE5\x9C\xB0\xE5\x9B\xBE"));
    // The big file has 3 * 4096 + 17 = 12305 bytes, so with 4096-byte pages the last one is only
    // partly filled. The empty file must open too, though it has no bytes to map.
    const struct {
        const char* what;
        const char* name;
        std::vector<uint8_t> content;  // nothing written when name is null
    } cases[] = {
        {"a file of several pages", "big.bin", test::RandomBytes(3 * 4096 + 17, 21)},
        {"a non-ASCII name", "\xE5\x9C\xB0\xE5\x9B\xBE/\xE4\xB8\xBB\xE5\x9F\x8E.bin", test::Bytes("town")},
        {"an empty file", "empty.bin", {}},
    };
    for (const auto& c : cases) {
        test::WriteBytes(dir.host(c.name), c.content);
        MappedFile file;
        ASSERT_TRUE(file.Open(dir.host(c.name))) << c.what;
        const std::span<const uint8_t> bytes = file.Bytes();
        // The comparison sits inside EXPECT_TRUE so that a mismatch does not print thousands of
        // bytes.
        EXPECT_TRUE(std::vector<uint8_t>(bytes.begin(), bytes.end()) == c.content) << c.what;
    }
    for (const char* name : {"missing.bin", ""}) {  // "" names the folder itself
        MappedFile file;
        EXPECT_FALSE(file.Open(dir.host(name))) << name;
        EXPECT_TRUE(file.Bytes().empty()) << name;
    }
}

}  // namespace
}  // namespace orv
