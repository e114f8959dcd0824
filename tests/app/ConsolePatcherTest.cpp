// The patcher program end to end: a stub with a package appended, run on a client tree.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>

#include "package/PackageRecords.h"
#include "platform/InstallLock.h"
#include "tests/support/Process.h"
#include "tests/support/SamplePatcherTest.h"
#include "tests/support/SampleUpdate.h"
#include "tests/support/TempDir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::ProgramRun;
using test::RunProgram;
using test::Tree;

class ConsolePatcherTest : public test::SamplePatcherTest {
  protected:
    void ExpectTree(const Tree& expected) {
        std::string difference;
        EXPECT_TRUE(test::SameTree(test::ReadTree(Client()), expected, difference)) << difference;
    }
};

TEST_F(ConsolePatcherTest, UpdatesTheClientUnattended) {
    const ProgramRun run = Install();
    EXPECT_EQ(run.ExitCode(), 0) << run.output;
    EXPECT_NE(run.output.find("== 《Orvanta》客户端 1.0.1 至 1.0.2 更新补丁 =="), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Install directory: " + Client() + "\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("正在更新中，请稍等片刻……\n"), std::string::npos);
    EXPECT_NE(run.output.find("progress: 100%\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("updated: " + Client() + "\n"), std::string::npos) << run.output;
    // Nobody clicks in an unattended run: the texts that say what to click are left out.
    EXPECT_EQ(run.output.find("单击【安装】"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("【完成】"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find('\r'), std::string::npos);  // LF line ends on the terminal
    ExpectTree(update_.newTree);
}

TEST_F(ConsolePatcherTest, RefusesAndChangesNothing) {
    struct Case {
        const char* what;
        std::string version;
        bool damage;
        const char* text;
    } cases[] = {
        {"another version", "1.0.0", false,
         "您的版本不匹配。 \n当前您的版本：1.0.0 \n更新要求版本：1.0.1 \n"},
        {"a damaged package", "1.0.1", true, "非常抱歉，更新失败，补丁文件已损坏，请重新下载。"},
    };
    for (const Case& c : cases) {
        Tree before = update_.oldTree;
        before["config/current_version.ini"] = test::Bytes(c.version);
        fs::remove_all(Client());
        test::WriteTree(Client(), before);
        std::vector<uint8_t> package = test::BuildPackage(update_.entries);
        if (c.damage) package[0] = 'X';
        test::WritePatcher(PATCHER_STUB_PATH, package, Patcher());
        const ProgramRun run = Install();
        EXPECT_EQ(run.ExitCode(), 2) << c.what << "\n" << run.output;
        EXPECT_NE(run.output.find(c.text), std::string::npos) << c.what << "\n" << run.output;
        ExpectTree(before);
    }
}

// A download that lost its end is refused before anything is written; one that is whole, with
// or without bytes behind the package, is applied.
TEST_F(ConsolePatcherTest, RefusesAPackageCutShortAndChangesNothing) {
    const std::vector<uint8_t> package = test::BuildPackage(update_.entries);
    std::vector<size_t> payloadAt;  // where each entry's payload starts in the package
    size_t offset = kPatchHeaderSize + kPatchEntrySize * update_.entries.size();
    for (const test::EntrySpec& entry : update_.entries) {
        payloadAt.push_back(offset);
        offset += entry.payload.size();
    }
    ASSERT_EQ(offset, package.size());
    ASSERT_EQ(update_.entries[0].method, Diff);
    ASSERT_EQ(update_.entries[5].method, Dat);
    const size_t datBlocks = payloadAt[5] + 4 + kDatSubEntrySize * 3;  // the sample archive has 3 members
    const struct Case {
        const char* what;
        size_t packageLength;  // of the package as written, from its start
        bool trailer;          // a signature behind what is written
        bool applied;
    } cases[] = {
        {"cut inside the last payload", package.size() - 1, false, false},
        {"cut inside a middle payload", payloadAt[0] + update_.entries[0].payload.size() / 2, false, false},
        {"cut inside an archive's blocks", datBlocks + 10, false, false},
        {"cut exactly at the end", package.size(), false, true},
        {"with bytes behind the end", package.size(), true, true},
    };
    const std::vector<uint8_t> stub = test::ReadBytes(PATCHER_STUB_PATH);
    for (const Case& c : cases) {
        fs::remove_all(Client());
        test::WriteTree(Client(), update_.oldTree);
        std::vector<uint8_t> image = test::BuildPatcherImage(stub, package, test::Bytes("SIGNATURE"));
        if (!c.trailer) image.resize(stub.size() + c.packageLength);
        test::WriteBytes(Patcher(), image);
        fs::permissions(Patcher(), fs::perms::owner_all);
        const ProgramRun run = Install();
        if (c.applied) {
            EXPECT_EQ(run.ExitCode(), 0) << c.what << "\n" << run.output;
            ExpectTree(update_.newTree);
        } else {
            EXPECT_EQ(run.ExitCode(), 2) << c.what << "\n" << run.output;
            EXPECT_NE(run.output.find("非常抱歉，更新失败，补丁文件已损坏，请重新下载。"), std::string::npos)
                << c.what << "\n" << run.output;
            ExpectTree(update_.oldTree);
        }
    }
}

TEST_F(ConsolePatcherTest, ReportsFailedFilesAndKeepsTheOldVersion) {
    test::WriteText(Client() + "/Orvanta.exe", "changed by the player");
    const ProgramRun run = Install();
    EXPECT_EQ(run.ExitCode(), 1) << run.output;
    EXPECT_NE(
        run.output.find(
            "更新完成，但以下文件更新错误，建议您打开游戏更新界面修复版本：\n\nOrvanta.exe （错误码：3）\n"),
        std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("updated with 1 failed file (listed above), the version stays: " + Client()),
              std::string::npos)
        << run.output;
    EXPECT_EQ(test::ReadBytes(Client() + "/config/current_version.ini"), test::Bytes("1.0.1"));
}

TEST_F(ConsolePatcherTest, ASecondPatcherOnTheSameClientIsRefused) {
    InstallLock first;  // this test stands in for a patcher that is updating the client
    ASSERT_EQ(AcquireInstallLock(dir_.internal("client") + "\\", first), InstallLockResult::Acquired);
    ProgramRun run = Install();
    EXPECT_EQ(run.ExitCode(), 2) << run.output;
    EXPECT_NE(run.output.find("另一个更新补丁正在更新此目录中的客户端，请等它结束后再试。"), std::string::npos)
        << run.output;
    Tree locked = update_.oldTree;
    locked[kInstallLockFileName] = {};
    ExpectTree(locked);

    first.Release();
    run = Install();
    EXPECT_EQ(run.ExitCode(), 0) << run.output;
    ExpectTree(update_.newTree);  // the lock file went with the update
}

TEST_F(ConsolePatcherTest, WithoutInstallShowsTheWindowAndCloses) {
    ProgramRun run = RunProgram({Patcher(), "--dir=" + Client()});
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_NE(run.output.find("单击【安装】按钮开始安装更新。"), std::string::npos) << run.output;
    // Only the directory that is used is shown, not the proposed one before it.
    const size_t shown = run.output.find("Install directory: ");
    ASSERT_NE(shown, std::string::npos) << run.output;
    EXPECT_EQ(run.output.substr(shown, run.output.find('\n', shown) - shown),
              "Install directory: " + Client());
    EXPECT_EQ(run.output.find("Install directory: ", shown + 1), std::string::npos) << run.output;
    run = RunProgram({Patcher(), "/information"});
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_NE(run.output.find("文件信息："), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("[1] Orvanta.exe\n更新办法：修改(差异)\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("单击【安装】"), std::string::npos);  // the report replaced the introduction
    ExpectTree(update_.oldTree);
}

TEST_F(ConsolePatcherTest, AKilledUpdateIsFinishedByRunningThePatcherAgain) {
    update_ = test::MakeSampleUpdate(150);
    test::WritePatcher(PATCHER_STUB_PATH, test::BuildPackage(update_.entries), Patcher());
    int killedWhileUpdating = 0;  // the runs that the kill met between the update's start and end
    for (int delayMs : {0, 15, 40, 80, 150, 300, 600, 900, 1200, 1500}) {
        fs::remove_all(Client());
        test::WriteTree(Client(), update_.oldTree);
        const ProgramRun killed =
            RunProgram({Patcher(), "--dir=" + Client(), "--install"}, "", std::chrono::milliseconds(delayMs));
        if (killed.ExitCode() == 128 + SIGKILL && killed.output.find("正在更新中") != std::string::npos)
            ++killedWhileUpdating;
        const ProgramRun again = Install();
        const bool finished = again.ExitCode() == 0;
        const bool wasAlreadyDone =
            again.ExitCode() == 2 && again.output.find("当前您的版本：1.0.2") != std::string::npos;
        EXPECT_TRUE(finished || wasAlreadyDone)
            << "killed after " << delayMs << " ms (" << killed.ExitCode() << "):\n"
            << again.output;
        // A patcher killed after its last entry leaves its (free) lock file; the refused rerun
        // takes no lock and leaves it for the next update to remove.
        if (wasAlreadyDone) fs::remove(Client() + "/" + kInstallLockFileName);
        ExpectTree(update_.newTree);
        EXPECT_FALSE(fs::exists(Client() + "/tmp"));
    }
    EXPECT_GT(killedWhileUpdating, 0) << "no kill met an update that had begun and not ended";
}

}  // namespace
}  // namespace orv
