/*
 * Checks how the patcher learns its two versions from its own file name and how it settles on an
 * install directory, or refuses one with a message. The parser, the normaliser, the client lookup
 * and the text reader are tried alone first, then the full target check and the search for a
 * folder to propose. Files are made through host paths, while expected results use backslashes and
 * code page 936 bytes. The fixture's working directory and XDG_CONFIG_DIRS belong to the whole
 * process, so each test must hand them back.
 */
#include "app/InstallDirectory.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/CodePage936.h"
#include "tests/support/Environment.h"
#include "tests/support/TempDir.h"

namespace orv {
namespace {

using test::Exists;

using test::TempDir;
namespace fs = std::filesystem;

// Makes the parent folders first, so one call can build a nested client. The empty default serves
// where only the file's existence counts, as for the client's executable.
void Touch(const std::string& hostPath, const std::string& content = "") {
    fs::create_directories(fs::path(hostPath).parent_path());
    test::WriteText(hostPath, content);
}

// Runs with a working directory and a settings directory of its own, restoring both.
class InstallDirectoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // With a null buffer getcwd allocates the result itself, so it is copied into savedCwd_
        // and then freed.
        char* cwd = ::getcwd(nullptr, 0);
        savedCwd_ = cwd;
        ::free(cwd);
        const char* xdg = ::getenv("XDG_CONFIG_DIRS");
        // Copied before the variable is changed, since getenv's pointer may not outlive that. The
        // optional keeps "not set" apart from "set to nothing".
        savedXdg_ = xdg != nullptr ? std::optional<std::string>(xdg) : std::nullopt;
        test::SetEnvironment("XDG_CONFIG_DIRS", dir_.host("xdg") + ":/etc/xdg");
    }
    void TearDown() override {
        // Runs before dir_ is destroyed, so the process no longer stands inside the temporary
        // directory by then.
        EXPECT_EQ(::chdir(savedCwd_.c_str()), 0);
        test::SetEnvironment("XDG_CONFIG_DIRS", savedXdg_);
    }
    void ChangeTo(const std::string& hostDir) {
        fs::create_directories(hostDir);
        ASSERT_EQ(::chdir(hostDir.c_str()), 0);
    }

    TempDir dir_;
    std::string savedCwd_;
    std::optional<std::string> savedXdg_;
};

TEST(ParsePatchVersions, ReadsVersionsFromTheLastTwoUnderscores) {
    // The search for underscores does not stop at a backslash: in C:\a_b\Orvanta1.0_1.1.exe the
    // last two are the one in a_b and the one before 1.1, so from is b\Orvanta1.0. Bytes 0x81 0x5F
    // are one double-byte character. One literal is split after \x5F because the digit 1 would
    // otherwise be read as part of the hex escape.
    struct Case {
        std::string path;
        const char* from;  // null: no versions
        const char* to;
    } cases[] = {
        {"D:\\patch\\Orvanta_1.0.1_1.0.2.exe", "1.0.1", "1.0.2"},
        {"C:\\a_b\\Orvanta1.0_1.1.exe", "b\\Orvanta1.0", "1.1"},
        {"\\home\\p\\Orvanta_0.9_1.0.run", "0.9", "1.0"},
        {"C:\\Orvanta_1.1.exe", nullptr, nullptr},   // one underscore
        {"C:\\Orvanta__1.1.exe", nullptr, nullptr},  // adjacent underscores
        {"C:\\Orvanta_1.0_.exe", nullptr, nullptr},  // the last underscore right before the dot
        {"C:\\Orvanta_1.0_1", nullptr, nullptr},     // the last dot is before the underscores
        {"_1.0_1.1.exe", nullptr, nullptr},          // the first underscore at position 0
        {"C:\\\x81\x5F"
         "1.0_1.1.exe",
         nullptr, nullptr},  // 0x5F inside a character is no underscore
        {"D:\\Orvanta_1.0\x81\x5F_1.1.exe", "1.0\x81\x5F", "1.1"},
        {"D:\\\x81\x5C_1.0_1.1.exe", "1.0", "1.1"},
    };
    for (const Case& c : cases) {
        const std::optional<PatchVersions> versions = ParsePatchVersions(c.path);
        if (c.from == nullptr) {
            EXPECT_FALSE(versions) << c.path;
        } else {
            // ASSERT rather than EXPECT, because the next lines dereference the optional.
            ASSERT_TRUE(versions) << c.path;
            EXPECT_EQ(versions->from, c.from) << c.path;
            EXPECT_EQ(versions->to, c.to) << c.path;
        }
    }
}

// An empty string stays empty instead of becoming a lone backslash, which would name the root;
// CheckInstallTarget relies on empty meaning the working directory.
TEST(NormalizeInstallDirectory, TurnsSlashesAndEndsWithABackslash) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"D:/Games/Orvanta", "D:\\Games\\Orvanta\\"},
        {"D:\\Games\\Orvanta\\", "D:\\Games\\Orvanta\\"},
        {"", ""},
        {" D:\\a b ", " D:\\a b \\"},        // nothing trimmed
        {"D:\\\x81\x5C", "D:\\\x81\x5C\\"},  // ends with a character, not with a backslash
    };
    for (const Case& c : cases) {
        std::string dir = c.in;
        NormalizeInstallDirectory(dir);
        EXPECT_EQ(dir, c.out) << c.in;
    }
}

TEST_F(InstallDirectoryTest, FindsTheClientAtTheTopOrInItsBinFolder) {
    Touch(dir_.host("top/Orvanta.exe"));
    Touch(dir_.host("binonly/bin/Orvanta.exe"));
    fs::create_directories(dir_.host("none"));
    std::string top = dir_.internal("top") + "\\";
    EXPECT_TRUE(IsClientDirectory(top));
    EXPECT_EQ(top, dir_.internal("top") + "\\");
    std::string binOnly = dir_.internal("binonly") + "\\";
    EXPECT_TRUE(IsClientDirectory(binOnly));
    EXPECT_EQ(binOnly, dir_.internal("binonly") + "\\bin\\");
    std::string none = dir_.internal("none") + "\\";
    EXPECT_FALSE(IsClientDirectory(none));
    EXPECT_EQ(none, dir_.internal("none") + "\\");
}

TEST_F(InstallDirectoryTest, ReadsTextFilesAsTextMode) {
    struct Case {
        const char* what;
        std::string content;
        std::string text;
    } cases[] = {
        {"CR LF", "1.0.2\r\nsecond\r\n", "1.0.2\nsecond\n"},
        {"final line break kept", "1.0.2\n", "1.0.2\n"},
        {"up to the first NUL", std::string("1.0\0junk", 8), "1.0"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        test::WriteText(dir_.host("v.ini"), c.content);
        EXPECT_EQ(ReadTextFile(dir_.internal("v.ini")), c.text) << c.what;
    }
    // A missing file reads like an empty one, so a client without a version file has the version
    // "".
    EXPECT_EQ(ReadTextFile(dir_.internal("missing.ini")), "");
}

TEST_F(InstallDirectoryTest, ChecksTheDirectoryAndTheVersion) {
    const std::string notClient =
        Gbk("非常抱歉，更新失败，您所选择的路径不是Orvanta的安装目录，请重新选择。");
    // Pins the conversion to hand-written bytes, four characters of two bytes each. Otherwise a
    // wrong Gbk could spoil the expected and the actual message alike and go unnoticed.
    ASSERT_EQ(notClient.substr(0, 8), "\xB7\xC7\xB3\xA3\xB1\xA7\xC7\xB8");  // 非常抱歉
    auto mismatch = [](const std::string& current, const std::string& from) {
        return Gbk("您的版本不匹配。 \r\n当前您的版本：") + current + Gbk(" \r\n更新要求版本：") + from +
               Gbk(" \r\n我们建议您使用自动更新，或者重新下载更新补丁！");
    };
    ASSERT_EQ(mismatch("", "").substr(0, 8), "\xC4\xFA\xB5\xC4\xB0\xE6\xB1\xBE");  // 您的版本

    // The line break is kept on reading, so this version becomes "1.0\n" and does not match "1.0".
    // The bc client below has none and matches.
    Touch(dir_.host("client/Orvanta.exe"));
    Touch(dir_.host("client/config/current_version.ini"), "1.0\r\n");
    Touch(dir_.host("bc/bin/Orvanta.exe"));
    Touch(dir_.host("bc/bin/config/current_version.ini"), "1.0");
    Touch(dir_.host("noversion/Orvanta.exe"));
    std::string longDir = dir_.host("");
    // Adds components of 26 letters, each short enough for a file name, until the whole path has
    // at least 280 bytes. The folder gets a client and the right version, so only its length can
    // cause the refusal.
    while (longDir.size() < 280)
        longDir += "/abcdefghijklmnopqrstuvwxyz";
    Touch(longDir + "/Orvanta.exe");
    Touch(longDir + "/config/current_version.ini", "1.0");

    struct Case {
        const char* what;
        std::string field;
        std::string from;
        bool ok;
        std::string result;  // the install directory, or the message
    } cases[] = {
        {"not the client", dir_.internal("nothing"), "1.0", false, notClient},
        {"version file with a line break", dir_.internal("client"), "1.0", false, mismatch("1.0\n", "1.0")},
        {"the bin folder, written with slashes", dir_.host("bc"), "1.0", true,
         dir_.internal("bc") + "\\bin\\"},
        {"no version file and no versions", dir_.internal("noversion"), "", true,
         dir_.internal("noversion") + "\\"},
        {"no version file", dir_.internal("noversion"), "1.0", false, mismatch("", "1.0")},
        {"longer than the job can hold", test::InternalPath(longDir), "1.0", false, notClient},
    };
    for (const Case& c : cases) {
        const InstallCheck check = CheckInstallTarget(c.field, c.from);
        EXPECT_EQ(check.ok, c.ok) << c.what;
        EXPECT_EQ(c.ok ? check.installDir : check.message, c.result) << c.what;
    }

    // An empty field looks in the working directory.
    ChangeTo(dir_.host("bc"));
    const InstallCheck check = CheckInstallTarget("", "1.0");
    EXPECT_TRUE(check.ok);
    // The result stays relative, so it holds only while the working directory is unchanged.
    EXPECT_EQ(check.installDir, "bin\\");
}

// The search starts at the parent: from Orvanta/update it finds Orvanta, and from Other/bin it
// finds Other and then its bin folder. Started in Orvanta itself, it looks in the temporary
// directory, which holds no client, and falls back to the setting or the default.
TEST_F(InstallDirectoryTest, ProposesTheParentOfTheWorkingDirectoryThenTheSettingThenTheDefault) {
    Touch(dir_.host("Orvanta/Orvanta.exe"));
    Touch(dir_.host("Other/bin/Orvanta.exe"));
    // Recorded in UTF-8 with slashes, but expected back in code page 936 with backslashes and
    // without the line break. The test never creates this folder, yet it is proposed.
    const std::string recorded = "/srv/games/\xE6\xB8\xB8\xE6\x88\x8F";  // 游戏
    struct Case {
        const char* what;
        std::string cwd;
        bool setting;
        std::string field;
        InstallDirectorySource source;
    } cases[] = {
        {"below the client", dir_.host("Orvanta/update"), false, dir_.internal("Orvanta") + "\\",
         InstallDirectorySource::AboveWorkingDirectory},
        {"in the client's bin folder", dir_.host("Other/bin"), false, dir_.internal("Other") + "\\bin\\",
         InstallDirectorySource::AboveWorkingDirectory},
        {"the client directory itself, no setting", dir_.host("Orvanta"), false, "\\opt\\Tessaly\\Orvanta",
         InstallDirectorySource::Default},
        {"the client directory itself, with a setting", dir_.host("Orvanta"), true,
         "\\srv\\games\\\xD3\xCE\xCF\xB7", InstallDirectorySource::RecordedSetting},
    };
    for (const Case& c : cases) {
        // Clears any setting an earlier case wrote, so the cases do not depend on their order.
        fs::remove_all(dir_.host("xdg"));
        if (c.setting) Touch(dir_.host("xdg/Halvorn/Orvanta/InstallPath"), recorded + "\n");
        ChangeTo(c.cwd);
        const ProposedInstallDirectory proposed = LocateInstallDirectory();
        EXPECT_EQ(proposed.path, c.field) << c.what;
        EXPECT_EQ(proposed.source, c.source) << c.what;
    }
}

}  // namespace
}  // namespace orv
