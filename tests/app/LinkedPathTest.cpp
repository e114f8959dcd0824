// The patcher program against a client in which links (or named pipes) were planted: below the
// install directory no link is followed, whether it leads outside the client or stays inside it,
// and nothing but a plain file is read. The entry that would pass one fails with its own detail,
// the version is held back, nothing outside the client changes, and once the link is gone the
// same patcher finishes the update.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/Process.h"
#include "tests/support/SampleUpdate.h"
#include "tests/support/TempDir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::ProgramRun;
using test::RunProgram;

struct LinkCase {
    const char* name;
    // Plants the link in the client; outside is a folder beside the client that holds files.
    std::function<void(const std::string& client, const std::string& outside)> plant;
    const char* link;                 // the link's path below the client, removed before the rerun
    const char* restore = nullptr;    // the old tree's file put back where the link stood, if any
    std::vector<std::string> listed;  // lines of the failure list, as the console shows them
};

void LinkTo(const std::string& target, const std::string& link) {
    fs::remove_all(link);
    fs::create_symlink(target, link);
}

const LinkCase kCases[] = {
    {"DirectoryLinkUnderAnAddedFile",
     [](const std::string& client, const std::string& outside) { LinkTo(outside, client + "/new"); },
     "new",
     nullptr,
     {"new\\added.txt （错误码：5，1009）"}},
    {"DirectoryLinkUnderTheExpandTarget",
     [](const std::string& client, const std::string& outside) { LinkTo(outside, client + "/tga"); },
     "tga",
     nullptr,
     {"_cmd_expand_data_.dat （错误码：7）"}},
    {"ArchiveLinkedToACopyOutside",
     [](const std::string& client, const std::string& outside) {
         fs::copy_file(client + "/data.dat", outside + "/data.dat");
         LinkTo(outside + "/data.dat", client + "/data.dat");
     },
     "data.dat",
     "data.dat",
     {"data.dat （错误码：5，1009）", "_cmd_expand_data_.dat （错误码：7）"}},
    {"FileLinkAsTheTargetOfAReplace",
     [](const std::string& client, const std::string& outside) {
         LinkTo(outside + "/victim.txt", client + "/readme.txt");
     },
     "readme.txt",
     nullptr,
     {"readme.txt （错误码：5，1009）"}},
    {"FileLinkAsTheTargetOfADelete",
     [](const std::string& client, const std::string& outside) {
         LinkTo(outside + "/victim.txt", client + "/obsolete.txt");
     },
     "obsolete.txt",
     nullptr,
     {"obsolete.txt （错误码：5，1009）"}},
    {"FileLinkAsTheTargetOfADiff",
     [](const std::string& client, const std::string& outside) {
         fs::copy_file(client + "/Orvanta.exe", outside + "/Orvanta.exe");
         LinkTo(outside + "/Orvanta.exe", client + "/Orvanta.exe");
     },
     "Orvanta.exe",
     "Orvanta.exe",
     {"Orvanta.exe （错误码：5，1009）"}},
    // A named pipe read as an old file would hold the update until someone writes to it.
    {"NamedPipeAsTheOldFileOfADiff",
     [](const std::string& client, const std::string&) {
         fs::remove(client + "/Orvanta.exe");
         ASSERT_EQ(::mkfifo((client + "/Orvanta.exe").c_str(), 0644), 0);
     },
     "Orvanta.exe",
     "Orvanta.exe",
     {"Orvanta.exe （错误码：3）"}},
    // A link that stays inside the client is refused all the same, on every host alike.
    {"DirectoryLinkThatStaysInside",
     [](const std::string& client, const std::string&) {
         fs::create_directory(client + "/elsewhere");
         LinkTo("elsewhere", client + "/new");
     },
     "new",
     nullptr,
     {"new\\added.txt （错误码：5，1009）"}},
};

void PrintTo(const LinkCase& linkCase, std::ostream* out) {
    *out << linkCase.name;
}

class LinkedPathTest : public ::testing::TestWithParam<LinkCase> {
  protected:
    std::string Client() const { return dir_.host("client"); }
    std::string Outside() const { return dir_.host("outside"); }
    ProgramRun Install(std::optional<std::chrono::milliseconds> killAfter = {}) {
        return RunProgram({dir_.host("Orvanta_1.0.1_1.0.2.run"), "--dir=" + Client(), "--install"}, "",
                          killAfter);
    }

    test::TempDir dir_;
};

TEST_P(LinkedPathTest, FailsTheEntryTouchesNothingOutsideAndFinishesOnceTheLinkIsGone) {
    const LinkCase& linkCase = GetParam();
    const test::SampleUpdate update = test::MakeSampleUpdate();
    test::WritePatcher(PATCHER_STUB_PATH, test::BuildPackage(update.entries),
                       dir_.host("Orvanta_1.0.1_1.0.2.run"));
    test::WriteTree(Client(), update.oldTree);
    fs::create_directory(Outside());
    test::WriteText(Outside() + "/victim.txt", "not the client's");
    linkCase.plant(Client(), Outside());
    const test::Tree outsideBefore = test::ReadTree(Outside());

    // Killed if it hangs, which would show as 137.
    const ProgramRun failed = Install(std::chrono::seconds(20));
    EXPECT_EQ(failed.ExitCode(), 1) << failed.output;
    std::string expectedList = "更新完成，但以下文件更新错误，建议您打开游戏更新界面修复版本：\n\n";
    for (const std::string& line : linkCase.listed)
        expectedList += line + "\n";
    EXPECT_NE(failed.output.find(expectedList), std::string::npos) << failed.output;
    EXPECT_EQ(test::ReadBytes(Client() + "/config/current_version.ini"), test::Bytes("1.0.1"));
    std::string difference;
    EXPECT_TRUE(test::SameTree(test::ReadTree(Outside()), outsideBefore, difference)) << difference;
    const fs::path planted = Client() + "/" + linkCase.link;
    EXPECT_TRUE(fs::is_symlink(planted) || fs::is_fifo(planted)) << "what was planted stays as it was";

    fs::remove(Client() + "/" + linkCase.link);
    if (linkCase.restore != nullptr)
        test::WriteBytes(Client() + "/" + linkCase.restore, update.oldTree.at(linkCase.restore));
    const ProgramRun again = Install();
    EXPECT_EQ(again.ExitCode(), 0) << again.output;
    fs::remove_all(Client() + "/elsewhere");
    EXPECT_TRUE(test::SameTree(test::ReadTree(Client()), update.newTree, difference)) << difference;
    EXPECT_TRUE(test::SameTree(test::ReadTree(Outside()), outsideBefore, difference)) << difference;
}

// The lock file is removed when the patcher lets go of it: a link planted under its name must
// not make the patcher create, lock or remove the file it points to. Such a client is refused.
TEST(LinkedLockFileTest, ALinkInPlaceOfTheLockFileIsRefusedAndItsTargetKept) {
    test::TempDir dir;
    const test::SampleUpdate update = test::MakeSampleUpdate();
    test::WritePatcher(PATCHER_STUB_PATH, test::BuildPackage(update.entries), dir.host("Orvanta_1.0.1_1.0.2.run"));
    test::WriteTree(dir.host("client"), update.oldTree);
    test::WriteText(dir.host("victim.txt"), "not the client's");
    fs::create_symlink(dir.host("victim.txt"), dir.host("client/Orvanta.patching.lock"));
    const ProgramRun run =
        RunProgram({dir.host("Orvanta_1.0.1_1.0.2.run"), "--dir=" + dir.host("client"), "--install"});
    EXPECT_EQ(run.ExitCode(), 2) << run.output;
    EXPECT_EQ(test::ReadBytes(dir.host("victim.txt")), test::Bytes("not the client's"));
    EXPECT_TRUE(fs::is_symlink(dir.host("client/Orvanta.patching.lock")));
}

// The version file is read before the update starts, and what it holds is shown when it does not
// match. One that is not a plain file is no version at all: nothing it leads to is read or shown,
// and a named pipe there does not keep the patcher waiting.
TEST(PlantedVersionFileTest, ALinkOrAPipeIsNoVersionAndShowsNothing) {
    struct Case {
        const char* name;
        std::function<void(const std::string& versionFile, const std::string& secret)> plant;
    };
    const Case cases[] = {
        {"a link to a file outside",
         [](const std::string& versionFile, const std::string& secret) {
             fs::create_symlink(secret, versionFile);
         }},
        {"a named pipe", [](const std::string& versionFile,
                            const std::string&) { ASSERT_EQ(::mkfifo(versionFile.c_str(), 0644), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const test::SampleUpdate update = test::MakeSampleUpdate();
        test::WritePatcher(PATCHER_STUB_PATH, test::BuildPackage(update.entries),
                           dir.host("Orvanta_1.0.1_1.0.2.run"));
        test::WriteTree(dir.host("client"), update.oldTree);
        // Even the right version, read through the link, would not do.
        test::WriteText(dir.host("secret.txt"), "1.0.1");
        fs::remove(dir.host("client/config/current_version.ini"));
        c.plant(dir.host("client/config/current_version.ini"), dir.host("secret.txt"));
        const ProgramRun run =
            RunProgram({dir.host("Orvanta_1.0.1_1.0.2.run"), "--dir=" + dir.host("client"), "--install"}, "",
                       std::chrono::seconds(20));
        EXPECT_EQ(run.ExitCode(), 2) << run.output;
        EXPECT_NE(run.output.find("当前您的版本： \n"), std::string::npos) << run.output;
        EXPECT_EQ(test::ReadBytes(dir.host("secret.txt")), test::Bytes("1.0.1"));
        fs::remove(dir.host("client/config/current_version.ini"));
        test::Tree untouched = update.oldTree;
        untouched.erase("config/current_version.ini");
        std::string difference;
        EXPECT_TRUE(test::SameTree(test::ReadTree(dir.host("client")), untouched, difference)) << difference;
    }
}

INSTANTIATE_TEST_SUITE_P(Links, LinkedPathTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

}  // namespace
}  // namespace orv
