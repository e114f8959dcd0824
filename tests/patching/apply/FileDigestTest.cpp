/*
 * Checks the MD5 digest of a file's contents, its comparison with an expected digest, its hex text
 * and the ordering of two digests. The file tests write through the path from dir.host() and pass
 * the one from dir.internal() to the code under test, so both must lead to the same file. Expected
 * values are fixed hex strings, which keeps the checks independent of the code being tested.
 */
#include "patching/apply/FileDigest.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TempDir.h"

namespace orv {
namespace {

using test::TempDir;

std::string HexOfFile(const TempDir& dir, const std::string& name, const std::vector<uint8_t>& content) {
    test::WriteBytes(dir.host(name), content);
    const std::optional<Md5Digest> digest = FileDigest(dir.internal(name));
    // The fallback text can't equal a 32-digit digest, so a file that fails to open shows up as a
    // mismatch instead of dereferencing an empty optional.
    return digest ? DigestToHex(&*digest) : "no digest";
}

TEST(FileDigest, MatchesTheRfc1321TestSuite) {
    struct Case {
        std::string message;
        const char* md5;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    TempDir dir;
    // Every message reuses the name "m", so each write has to replace the previous content
    // completely.
    for (const Case& c : cases)
        EXPECT_EQ(HexOfFile(dir, "m", test::Bytes(c.message)), c.md5) << c.message;
}

TEST(FileDigest, ChunkBoundariesDoNotChangeTheDigest) {
    struct Case {
        size_t size;
        const char* md5;  // of bytes (7 i + 3) mod 251
    } cases[] = {
        {4095, "9ded1152a27d42112a35075b1e00196d"},
        {4096, "7bfb657e3295823bb1fc0e6de0dce0f4"},
        {4097, "115dc8519508f9fa0a3c1e30af33fbe1"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::vector<uint8_t> content(c.size);
        // The pattern repeats every 251 bytes, which doesn't divide 4096: byte 0 is 3 but byte
        // 4096 is 61, so a chunk hashed twice or out of order changes the digest.
        for (size_t i = 0; i < c.size; ++i)
            content[i] = static_cast<uint8_t>((i * 7 + 3) % 251);
        EXPECT_EQ(HexOfFile(dir, "chunked", content), c.md5) << c.size;
    }
}

TEST(FileDigest, WhatCannotBeOpenedHasNoDigestAndMatchesNothing) {
    TempDir dir;
    const Md5Digest zeros{};
    EXPECT_FALSE(FileDigest(dir.internal("missing")));
    EXPECT_FALSE(FileMatchesDigest(dir.internal("missing"), zeros));
    ASSERT_TRUE(std::filesystem::create_directory(dir.host("folder")));
    EXPECT_FALSE(FileDigest(dir.internal("folder")));
    EXPECT_FALSE(FileMatchesDigest(dir.internal("folder"), zeros));

    test::WriteText(dir.host("abc"), "abc");
    const Md5Digest abc = *FileDigest(dir.internal("abc"));
    EXPECT_TRUE(FileMatchesDigest(dir.internal("abc"), abc));
    Md5Digest other = abc;
    // Only the last byte differs, so a comparison that stops early would wrongly match.
    other[15] ^= 1;
    EXPECT_FALSE(FileMatchesDigest(dir.internal("abc"), other));
}

TEST(DigestText, IsLowerCaseHexWithLeadingZeros) {
    Md5Digest digest;
    for (uint8_t i = 0; i < 16; ++i)
        digest[i] = i;
    EXPECT_EQ(DigestToHex(&digest), "000102030405060708090a0b0c0d0e0f");
    digest.fill(0xAB);
    EXPECT_EQ(DigestToHex(&digest), "abababababababababababababababab");
    EXPECT_EQ(DigestToHex(nullptr), "");
}

TEST(CompareDigests, OrdersByTheFirstDifferingUnsignedByte) {
    Md5Digest a{};
    Md5Digest b{};
    EXPECT_EQ(CompareDigests(a, b), 0);
    b[15] = 1;
    EXPECT_EQ(CompareDigests(a, b), -1);
    EXPECT_EQ(CompareDigests(b, a), 1);
    // b still has the larger last byte, so a result of 1 also shows that the first byte decides.
    a[0] = 0x80;  // larger than 0x7F as an unsigned byte
    b[0] = 0x7F;
    EXPECT_EQ(CompareDigests(a, b), 1);
}

}  // namespace
}  // namespace orv
