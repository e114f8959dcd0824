// The patcher program against a client whose file system fails it: a file that cannot be
// changed, a directory in the way, a disk without room for the update (refused before the first
// write), a read-only disk. Each time the patcher must list what failed (or refuse), keep the old
// version, lose nothing, and finish the update when it is run again after the fault is gone. A
// disk that fills up in the middle of a write is DatArchiveFullDiskTest's, in process.
//
// The faults are made so that they hold for root too (root ignores permission bits): immutable
// files (where the file system supports the flag), a small tmpfs (where mounting is allowed),
// and directories standing where files should be. A fault that cannot be made skips its case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/ArchiveWriter.h"
#include "tests/support/DeltaWriter.h"
#include "tests/support/Process.h"
#include "tests/support/SampleUpdate.h"
#include "tests/support/TempDir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::ProgramRun;
using test::RunProgram;

// Sets or clears the immutable flag: nobody, root included, may change, rename or delete the
// file, or, for a directory, add or remove names in it.
bool SetImmutable(const std::string& path, bool immutable) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

// Bytes in use on the file system that holds path.
uint64_t UsedBytes(const std::string& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return 0;
    return uint64_t{info.f_blocks - info.f_bfree} * info.f_frsize;
}

bool RemountTmpfs(const std::string& path, const std::string& options) {
    return ::mount("tmpfs", path.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

bool RemountTmpfsReadOnly(const std::string& path) {
    return ::mount("tmpfs", path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) ==
           0;
}

struct FaultCase {
    const char* name;
    bool onOwnTmpfs;  // the client lives on a tmpfs of its own, mounted for the case
    // Makes the fault in the client at dir; false when the host cannot make it.
    std::function<bool(const std::string& dir)> inject;
    std::function<void(const std::string& dir)> remove;
    std::vector<std::string> listed;  // lines of the failure list, as the console shows them
    const char* refusal = nullptr;    // instead of a list: the patcher refuses to start with this text
};

const FaultCase kCases[] = {
    {"DeleteOfAnImmutableFile",
     false,
     [](const std::string& dir) { return SetImmutable(dir + "/obsolete.txt", true); },
     [](const std::string& dir) { SetImmutable(dir + "/obsolete.txt", false); },
     {"obsolete.txt （错误码：5，1008）"}},
    {"DeleteOfADirectoryInTheWay",
     false,
     [](const std::string& dir) {
         fs::remove(dir + "/obsolete.txt");
         return fs::create_directory(dir + "/obsolete.txt");
     },
     [](const std::string& dir) { fs::remove(dir + "/obsolete.txt"); },
     {"obsolete.txt （错误码：5，1008）"}},
    {"AddBelowAFileInTheWayOfItsDirectory",
     false,
     [](const std::string& dir) {
         test::WriteText(dir + "/new", "a file where a directory belongs");
         return true;
     },
     [](const std::string& dir) { fs::remove(dir + "/new"); },
     {"new\\added.txt （错误码：5，1）"}},
    {"ReplaceOfAnImmutableFile",
     false,
     [](const std::string& dir) { return SetImmutable(dir + "/readme.txt", true); },
     [](const std::string& dir) { SetImmutable(dir + "/readme.txt", false); },
     {"readme.txt （错误码：5，1）"}},
    {"SwapOfAnImmutableArchive",
     false,
     [](const std::string& dir) { return SetImmutable(dir + "/data.dat", true); },
     [](const std::string& dir) { SetImmutable(dir + "/data.dat", false); },
     {"data.dat （错误码：6）"}},
    {"VersionFileInAnImmutableDirectory",
     false,
     [](const std::string& dir) { return SetImmutable(dir + "/config", true); },
     [](const std::string& dir) { SetImmutable(dir + "/config", false); },
     {"config\\current_version.ini （错误码：5，1）"}},
    {"DiskWithoutRoomForTheUpdate",
     true,
     // Room for every small file and the archive rebuild, not for the new Orvanta.exe: the
     // update is refused before it starts.
     [](const std::string& dir) {
         return RemountTmpfs(dir, "size=" + std::to_string(UsedBytes(dir) + 32768));
     },
     [](const std::string& dir) { RemountTmpfs(dir, "size=16m"); },
     {},
     "非常抱歉，更新失败，磁盘空间不足，本次更新需要 2 MB 可用空间，客户端所在磁盘只剩 0 MB，请清理磁盘后重试。"},
    {"ReadOnlyDisk",
     true,
     [](const std::string& dir) { return RemountTmpfsReadOnly(dir); },
     [](const std::string& dir) { RemountTmpfs(dir, "size=16m"); },
     // Not even the install lock can be made there, so nothing is tried.
     {},
     "无法在此目录中建立更新锁文件，请确认您有权限写入该目录。"},
};

void PrintTo(const FaultCase& fault, std::ostream* out) {
    *out << fault.name;
}

class FaultInjectionTest : public ::testing::TestWithParam<FaultCase> {
  protected:
    void TearDown() override {
        if (faulty_) GetParam().remove(Client());
        if (mounted_) ::umount2(Client().c_str(), MNT_DETACH);
    }

    std::string Client() const { return dir_.host("client"); }
    ProgramRun Install() {
        return RunProgram({dir_.host("Orvanta_1.0.1_1.0.2.run"), "--dir=" + Client(), "--install"});
    }

    test::TempDir dir_;
    bool mounted_ = false;
    bool faulty_ = false;
};

TEST_P(FaultInjectionTest, ListsTheFailureKeepsTheVersionAndFinishesOnARerun) {
    const FaultCase& fault = GetParam();
    const test::SampleUpdate update = test::MakeSampleUpdate();
    test::WritePatcher(PATCHER_STUB_PATH, test::BuildPackage(update.entries),
                       dir_.host("Orvanta_1.0.1_1.0.2.run"));
    fs::create_directory(Client());
    if (fault.onOwnTmpfs) {
        mounted_ = ::mount("tmpfs", Client().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m") == 0;
        if (!mounted_) GTEST_SKIP() << "cannot mount a tmpfs here (needs root in a mount-capable namespace)";
    }
    test::WriteTree(Client(), update.oldTree);
    faulty_ = fault.inject(Client());
    if (!faulty_) GTEST_SKIP() << "this host cannot make the fault " << fault.name;

    const ProgramRun failed = Install();
    if (fault.refusal != nullptr) {
        EXPECT_EQ(failed.ExitCode(), 2) << failed.output;
        EXPECT_NE(failed.output.find(fault.refusal), std::string::npos) << failed.output;
        std::string difference;  // refused up front: not a byte changed
        EXPECT_TRUE(test::SameTree(test::ReadTree(Client()), update.oldTree, difference)) << difference;
    } else {
        EXPECT_EQ(failed.ExitCode(), 1) << failed.output;
        std::string expectedList = "更新完成，但以下文件更新错误，建议您打开游戏更新界面修复版本：\n\n";
        for (const std::string& line : fault.listed)
            expectedList += line + "\n";
        EXPECT_NE(failed.output.find(expectedList), std::string::npos) << failed.output;
    }
    EXPECT_EQ(test::ReadBytes(Client() + "/config/current_version.ini"), test::Bytes("1.0.1"));
    // What the failed entries made is gone again.
    for (const auto& [name, content] : test::ReadTree(Client())) {
        EXPECT_FALSE(name.ends_with("_tmp") || name.ends_with(".orvanta-new")) << name;
        EXPECT_FALSE(name.starts_with("tmp/")) << name;
    }
    // Nothing the client had is lost: each file holds its old content or its new one.
    for (const auto& [name, oldContent] : update.oldTree) {
        if (name == "obsolete.txt") continue;
        const std::vector<uint8_t> now = test::ReadBytes(Client() + "/" + name);
        const auto newContent = update.newTree.find(name);
        EXPECT_TRUE(now == oldContent || (newContent != update.newTree.end() && now == newContent->second))
            << name;
    }

    fault.remove(Client());
    faulty_ = false;
    const ProgramRun again = Install();
    EXPECT_EQ(again.ExitCode(), 0) << again.output;
    std::string difference;  // a scratch file left behind is a difference too
    EXPECT_TRUE(test::SameTree(test::ReadTree(Client()), update.newTree, difference)) << difference;
    EXPECT_FALSE(fs::exists(Client() + "/tmp"));
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultInjectionTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// An archive rebuild needs room for the whole new archive beside the old one. On a disk that
// lacks it the update is refused before the first write; with just that room (and the estimate's
// margin) it goes through.
class ArchiveRebuildRoomTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::vector<uint8_t> big = test::RandomBytes(3 << 20, 1);
        const std::vector<uint8_t> tga = test::RandomBytes(3000, 2);
        const std::vector<uint8_t> newTga = test::RandomBytes(3000, 3);
        const std::vector<uint8_t> oldArchive = test::BuildArchive({{"big.bin", big}, {"tga\\b.tga", tga}});
        const std::vector<uint8_t> newArchive =
            test::BuildArchive({{"big.bin", big}, {"tga\\b.tga", newTga}});
        newArchiveSize_ = newArchive.size();
        oldTree_ = {{"Orvanta.exe", test::Bytes("game")},
                    {"data.dat", oldArchive},
                    {"config/current_version.ini", test::Bytes("1.0.1")}};
        newTree_ = oldTree_;
        newTree_["data.dat"] = newArchive;
        newTree_["config/current_version.ini"] = test::Bytes("1.0.2");
        const std::vector<uint8_t> dat = test::BuildDatPayload({
            {Same, "big.bin", 0, 3 << 20, {}, {}},
            {Add, "tga\\b.tga", 3 << 20, 3000, test::BuildReplacePatch(newTga), {}},
        });
        const std::vector<test::EntrySpec> entries = {
            {Dat, "data.dat", dat, test::Md5Of(oldArchive), test::Md5Of(newArchive), {}},
            {Replace, "config\\current_version.ini", test::BuildReplacePatch(test::Bytes("1.0.2")), {},
             test::Md5Of(test::Bytes("1.0.2")), {}},
        };
        test::WritePatcher(PATCHER_STUB_PATH, test::BuildPackage(entries), dir_.host("Orvanta_1.0.1_1.0.2.run"));
        fs::create_directory(Client());
        mounted_ = ::mount("tmpfs", Client().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m") == 0;
        if (!mounted_) GTEST_SKIP() << "cannot mount a tmpfs here (needs root in a mount-capable namespace)";
        test::WriteTree(Client(), oldTree_);
    }
    void TearDown() override {
        if (mounted_) ::umount2(Client().c_str(), MNT_DETACH);
    }

    std::string Client() const { return dir_.host("client"); }
    // Leaves exactly freeBytes free on the client's tmpfs (a whole number of pages).
    bool LeaveFree(uint64_t freeBytes) {
        return RemountTmpfs(Client(), "size=" + std::to_string(UsedBytes(Client()) + freeBytes));
    }
    ProgramRun Install() {
        return RunProgram({dir_.host("Orvanta_1.0.1_1.0.2.run"), "--dir=" + Client(), "--install"});
    }
    void ExpectTree(const test::Tree& expected) {
        std::string difference;
        EXPECT_TRUE(test::SameTree(test::ReadTree(Client()), expected, difference)) << difference;
    }

    test::TempDir dir_;
    bool mounted_ = false;
    test::Tree oldTree_;
    test::Tree newTree_;
    uint64_t newArchiveSize_ = 0;
};

TEST_F(ArchiveRebuildRoomTest, IsRefusedUpFrontOnADiskTooSmall) {
    ASSERT_TRUE(LeaveFree(2 << 20));
    const ProgramRun run = Install();
    EXPECT_EQ(run.ExitCode(), 2) << run.output;
    EXPECT_NE(run.output.find("非常抱歉，更新失败，磁盘空间不足，本次更新需要 5 MB 可用空间，"
                              "客户端所在磁盘只剩 2 MB，请清理磁盘后重试。"),
              std::string::npos)
        << run.output;
    ExpectTree(oldTree_);
}

TEST_F(ArchiveRebuildRoomTest, SucceedsOnADiskJustLargeEnough) {
    // The new archive beside the old one, the estimate's 1 MiB and a few blocks of rounding.
    ASSERT_TRUE(LeaveFree(newArchiveSize_ + (1 << 20) + 4 * 4096));
    const ProgramRun run = Install();
    EXPECT_EQ(run.ExitCode(), 0) << run.output;
    ExpectTree(newTree_);
}

}  // namespace
}  // namespace orv
