#include "platform/CodePage936.h"

#include <gtest/gtest.h>

#include "platform/HostPath.h"

namespace orv {
namespace {

// "\x81\x5C" is one double-byte character whose trail byte is the backslash byte, and
// "\x81\x5F" one whose trail byte is '_'. Searches must not take them for separators.
TEST(CodePage936, StepsOverDoubleByteCharacters) {
    const std::string text =
        "a\x81\x5C"
        "b\x81";
    EXPECT_EQ(Cp936CharLength(text, 0), 1u);
    EXPECT_EQ(Cp936CharLength(text, 1), 2u);
    EXPECT_EQ(Cp936CharLength(text, 3), 1u);
    EXPECT_EQ(Cp936CharLength(text, 4), 1u);        // a lead byte at the end stands alone
    EXPECT_EQ(Cp936CharLength("\x81\x7F", 0), 1u);  // 0x7F is no trail byte
}

TEST(CodePage936, FindsTheLastSingleByteCharacterOnly) {
    struct Case {
        std::string text;
        char c;
        size_t expected;
    } cases[] = {
        {"C:\\game\\patch.exe", '\\', 7},
        {"C:\\\x81\x5C", '\\', 2},  // the trailing 0x5C is half of a character
        {"a_b\x81\x5F"
         "c",
         '_', 1},
        {"\x81\x5C", '\\', std::string::npos},
        {"", '.', std::string::npos},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Cp936FindLastChar(c.text, c.c), c.expected) << c.text;
}

TEST(CodePage936, FindsSubstringsOnlyAtCharacterBoundaries) {
    EXPECT_EQ(Cp936FindSubstring("x /information y", "/information"), 2u);
    EXPECT_EQ(Cp936FindSubstring("abc", ""), 0u);
    EXPECT_EQ(Cp936FindSubstring("abc", "abcd"), std::string::npos);
    EXPECT_EQ(Cp936FindSubstring("/Information", "/information"), std::string::npos);
    // "\x81\x41" is one character: the 'A' inside it is not a match, the one behind it is.
    EXPECT_EQ(Cp936FindSubstring("\x81\x41"
                                 "A",
                                 "A"),
              2u);
    EXPECT_EQ(Cp936FindSubstring("\x81\x41", "A"), std::string::npos);
}

TEST(CodePage936, ComparesByCharacters) {
    EXPECT_EQ(Cp936Compare("1.0.2", "1.0.2"), 0);
    EXPECT_LT(Cp936Compare("1.0.1", "1.0.2"), 0);
    EXPECT_GT(Cp936Compare("1.0.2x", "1.0.2"), 0);
    EXPECT_LT(Cp936Compare("1.0", "1.0\n"), 0);
    EXPECT_GT(Cp936Compare("\x81\x41", "z"), 0);  // a double-byte character sorts after ASCII
}

TEST(CodePage936, ConvertsProgramTextsToGbkBytes) {
    EXPECT_EQ(Gbk("文件信息："), "\xCE\xC4\xBC\xFE\xD0\xC5\xCF\xA2\xA3\xBA");
    std::string utf8;
    ASSERT_TRUE(Cp936ToUtf8("\xCE\xC4\xBC\xFE", utf8));
    EXPECT_EQ(utf8, "文件");
    std::string out;
    EXPECT_FALSE(Utf8ToCp936("\xF0\x9F\x98\x80", out));  // an emoji has no code page 936 form
    EXPECT_FALSE(Cp936ToUtf8("\x81\x20", out));          // a broken double-byte character
}

TEST(HostPath, SwapsSeparatorsAndEncodings) {
    std::string host;
    ASSERT_TRUE(ToHostPath("\\opt\\\xD3\xCE\xCF\xB7\\data.dat", host));
    EXPECT_EQ(host, "/opt/游戏/data.dat");
    // A trail byte 0x5C stays inside its character and never becomes a slash.
    ASSERT_TRUE(ToHostPath("a\\\x81\x5C", host));
    std::string back;
    ASSERT_TRUE(FromHostPath(host, back));
    EXPECT_EQ(back, "a\\\x81\x5C");
    EXPECT_FALSE(ToHostPath("bad\x81\x20name", host));
    EXPECT_FALSE(FromHostPath("/tmp/\xFF\xFE", back));
}

}  // namespace
}  // namespace orv
