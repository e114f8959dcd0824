#include "package/EntryNames.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(IsPlainRelativePath, AcceptsOnlyNamesThatStayBelowTheInstallDirectory) {
    struct Case {
        std::string name;
        bool plain;
    } cases[] = {
        {"Orvanta.exe", true},
        {"config\\current_version.ini", true},
        {"tga\\ui\\..a.tga", true},  // dots inside a component are fine
        {"a\\\x81\x5C..\\b", true},  // 0x5C inside a character is no separator: "\x81\x5C.." is one name
        {"", false},
        {"\\Windows\\system.ini", false},
        {"/etc/passwd", false},
        {"C:\\boot.ini", false},
        {"c:evil", false},
        {"data.dat:stream", false},
        {"..", false},
        {"..\\evil.txt", false},
        {"tga\\..\\..\\evil.txt", false},
        {"a/../../evil", false},
        {"a\\..", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPlainRelativePath(c.name), c.plain) << c.name;
}

}  // namespace
}  // namespace orv
