// The folders an update makes: those of the entries, and those of an expand's members.
#include "engine/EntryDirectories.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/CodePage936.h"
#include "tests/support/TempDir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

TEST(EntryDirectories, MakesTheFoldersOfAnEntryAndNothingForAHostileName) {
    test::TempDir dir;
    fs::create_directories(dir.host("client"));
    const std::string install = dir.internal("client") + "\\";
    EntryDirectories directories(install);
    directories.Create("data\\ui\\a.tga");
    EXPECT_TRUE(fs::is_directory(dir.host("client/data/ui")));
    EXPECT_FALSE(test::Exists(dir.host("client/data/ui/a.tga")));

    directories.Create("..\\escaped\\x.txt");
    directories.Create("C:\\escaped\\x.txt");
    EXPECT_FALSE(test::Exists(dir.host("escaped")));
    EXPECT_FALSE(test::Exists(dir.host("client/C:")));
}

// "\xB1\x5C" is a character whose trail byte is a backslash: the folder is named by the whole
// character, and nothing is made of the text before its trail byte.
TEST(EntryDirectories, TakesABackslashTrailByteForPartOfItsCharacter) {
    test::TempDir dir;
    CreateMemberDirectories(dir.internal() +
                            "\\ab\xB1\x5C"
                            "cd\\x.txt");
    size_t made = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir.host()))
        made += entry.is_directory();
    EXPECT_EQ(made, 1u);
    std::string folder;
    ASSERT_TRUE(
        Cp936ToUtf8("ab\xB1\x5C"
                    "cd",
                    folder));
    EXPECT_TRUE(test::Exists(dir.host(folder)));  // the one folder made, by its host name
}

}  // namespace
}  // namespace orv
