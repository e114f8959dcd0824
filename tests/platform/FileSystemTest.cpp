#include "platform/FileSystem.h"
#include "platform/posix/FileFlushes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/ConfinedDirectory.h"
#include "platform/FileReplace.h"
#include "tests/support/TempDir.h"

namespace orv {
namespace {

using test::TempDir;

std::string ReadAll(File& file) {
    std::string text;
    char buffer[64];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
        text.append(buffer, got);
    return text;
}

TEST(FileSystem, TextModeTurnsCrLfIntoLfAndBinaryModeKeepsIt) {
    TempDir dir;
    test::WriteText(dir.host("v.ini"), "1.0.2\r\nnext\rline\r\n");
    File text = OpenFile(dir.internal("v.ini"), "rt");
    ASSERT_TRUE(text);
    EXPECT_EQ(ReadAll(text), "1.0.2\nnext\rline\n");
    File plain = OpenFile(dir.internal("v.ini"), "r");
    ASSERT_TRUE(plain);
    EXPECT_EQ(ReadAll(plain), "1.0.2\nnext\rline\n");
    File binary = OpenFile(dir.internal("v.ini"), "rb");
    ASSERT_TRUE(binary);
    EXPECT_EQ(ReadAll(binary), "1.0.2\r\nnext\rline\r\n");
    EXPECT_FALSE(OpenFile(dir.internal("missing.ini"), "rt"));
}

// The client's version file must read also when the temporary directory takes no file: the
// reader, in a mount namespace of its own, sees a read-only /tmp and reaches the file through a
// directory handle opened before.
TEST(FileSystem, TextModeNeedsNoTemporaryDirectory) {
    TempDir dir;
    test::WriteText(dir.host("v.ini"), "1.0.1\r\n");
    const int dirFd = ::open(dir.host().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dirFd, 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/tmp", "tmpfs", MS_RDONLY, "size=4k") != 0)
            ::_exit(77);
        File text = OpenFile("\\proc\\self\\fd\\" + std::to_string(dirFd) + "\\v.ini", "rt");
        ::_exit(text && ReadAll(text) == "1.0.1\n" ? 0 : 1);
    }
    ::close(dirFd);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot make a mount namespace with a read-only /tmp here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FileSystem, CreatesRenamesAndRemoves) {
    TempDir dir;
    const std::string sub = dir.internal() + "\xD7\xCA\xD4\xB4";  // 资源, a directory with a Chinese name
    EXPECT_FALSE(PathExists(sub));
    ASSERT_TRUE(MakeDirectory(sub));
    EXPECT_FALSE(MakeDirectory(sub));
    EXPECT_TRUE(std::filesystem::is_directory(dir.host("\xE8\xB5\x84\xE6\xBA\x90")));

    const std::string a = sub + "\\a.bin";
    const std::string b = sub + "\\b.bin";
    {
        File out = OpenFile(a, "wb");
        ASSERT_TRUE(out);
        ASSERT_EQ(std::fwrite("new", 1, 3, out.get()), 3u);
        EXPECT_TRUE(out.FlushToDisk());
        EXPECT_TRUE(out.Close());
    }
    test::WriteText(dir.host("\xE8\xB5\x84\xE6\xBA\x90/b.bin"), "old content");  // same directory, host form
    EXPECT_TRUE(PathExists(b));
    ASSERT_TRUE(ReplaceFile(a, b));
    EXPECT_FALSE(PathExists(a));
    EXPECT_EQ(test::ReadBytes(dir.host("\xE8\xB5\x84\xE6\xBA\x90/b.bin")), test::Bytes("new"));
    EXPECT_FALSE(RemoveDirectory(sub));  // not empty
    EXPECT_TRUE(RemoveFile(b));
    EXPECT_FALSE(RemoveFile(b));
    EXPECT_TRUE(RemoveDirectory(sub));
    EXPECT_FALSE(PathExists(sub));
}

// Below the confined directory a folder is held from the first operation that passes it: one
// swapped for another afterwards is not followed, and one the update removes is let go of, so
// that a folder made there later is the one used.
TEST(FileSystem, AFolderIsHeldFromItsFirstUseUntilTheUpdateRemovesIt) {
    TempDir dir;
    const auto writeFile = [](const std::string& path) {
        File out = OpenFile(path, "wb");
        return out && std::fwrite("x", 1, 1, out.get()) == 1 && out.Close();
    };
    ASSERT_TRUE(ConfineToDirectory(dir.internal()));
    ASSERT_TRUE(MakeDirectory(dir.internal() + "sub"));
    ASSERT_TRUE(writeFile(dir.internal() + "sub\\a.bin"));

    std::filesystem::rename(dir.host("sub"), dir.host("sub.moved"));
    std::filesystem::create_directory(dir.host("sub"));
    EXPECT_TRUE(writeFile(dir.internal() + "sub\\b.bin"));
    EXPECT_TRUE(std::filesystem::exists(dir.host("sub.moved/b.bin")));
    EXPECT_FALSE(std::filesystem::exists(dir.host("sub/b.bin")));

    EXPECT_TRUE(RemoveDirectory(dir.internal() + "sub"));  // the empty folder now at the name
    ASSERT_TRUE(MakeDirectory(dir.internal() + "sub"));
    EXPECT_TRUE(writeFile(dir.internal() + "sub\\c.bin"));
    EXPECT_TRUE(std::filesystem::exists(dir.host("sub/c.bin")));

    // Removing a folder lets go of those below it too, and of no other ("sub-x" sorts between
    // "sub" and "sub/deep").
    ASSERT_TRUE(MakeDirectory(dir.internal() + "sub-x"));
    ASSERT_TRUE(writeFile(dir.internal() + "sub-x\\x.bin"));
    ASSERT_TRUE(MakeDirectory(dir.internal() + "sub\\deep"));
    ASSERT_TRUE(writeFile(dir.internal() + "sub\\deep\\d.bin"));
    std::filesystem::remove_all(dir.host("sub/deep"));
    EXPECT_TRUE(RemoveFile(dir.internal() + "sub\\c.bin"));
    EXPECT_TRUE(RemoveDirectory(dir.internal() + "sub"));
    ASSERT_TRUE(MakeDirectory(dir.internal() + "sub"));
    ASSERT_TRUE(MakeDirectory(dir.internal() + "sub\\deep"));
    EXPECT_TRUE(writeFile(dir.internal() + "sub\\deep\\e.bin"));
    EXPECT_TRUE(std::filesystem::exists(dir.host("sub/deep/e.bin")));
    EndConfinement();
}

size_t OpenHandles() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// The files a rename replaces or a removal takes away are held and let go of beside the work that
// follows; once the update has waited for them, every handle is closed, more of them than wait at
// once among them.
TEST(FileSystem, ReplacedAndRemovedFilesAreAllLetGoOf) {
    TempDir dir;
    ASSERT_TRUE(ConfineToDirectory(dir.internal()));
    const size_t before = OpenHandles();
    constexpr int kFiles = 700;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(i);
        test::WriteText(dir.host(name), "old");
        test::WriteText(dir.host(name + ".new"), "new");
        ASSERT_TRUE(ReplaceFile(dir.internal() + name + ".new", dir.internal() + name));
    }
    test::WriteText(dir.host("gone"), "old");
    ASSERT_TRUE(RemoveFile(dir.internal() + "gone"));
    EXPECT_FALSE(RemoveFile(dir.internal() + "gone"));
    FinishFreeingReplacedFiles();
    EXPECT_EQ(OpenHandles(), before);
    EXPECT_EQ(test::ReadBytes(dir.host("f699")), test::Bytes("new"));
    EndConfinement();
}

// A client of more folders than are held open: the update works in every one of them, and holds a
// bounded number of handles however many it passes.
TEST(FileSystem, ManyFoldersAreWorkedInWithABoundedNumberOfHandles) {
    TempDir dir;
    ASSERT_TRUE(ConfineToDirectory(dir.internal()));
    const size_t before = OpenHandles();
    constexpr int kFolders = 600;
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < kFolders; ++i) {
            const std::string folder = dir.internal() + "d" + std::to_string(i);
            if (pass == 0) {
                ASSERT_TRUE(MakeDirectory(folder));
            }
            File out = OpenFile(folder + "\\f.bin", pass == 0 ? "wb" : "rb");
            ASSERT_TRUE(out) << "folder " << i << ", pass " << pass;
            EXPECT_TRUE(out.Close());
        }
    }
    EXPECT_LT(OpenHandles(), before + kFolders / 2);
    EndConfinement();
}

TEST(FileSystem, AReplacedFileKeepsItsPermissions) {
    TempDir dir;
    struct Case {
        const char* name;
        mode_t before;
        mode_t after;
    } cases[] = {
        {"program", 0755, 0755},
        {"private.ini", 0600, 0600},
        {"read-only.txt", 0444, 0444},
        {"new.txt", 0, 0644},  // no file before: as any new file (with the usual umask)
    };
    const mode_t mask = ::umask(022);
    for (const Case& c : cases) {
        if (c.before != 0) {
            test::WriteText(dir.host(c.name), "old");
            ASSERT_EQ(::chmod(dir.host(c.name).c_str(), c.before), 0);
        }
        const uint8_t content[] = {'n', 'e', 'w'};
        EXPECT_TRUE(ReplaceFileContents(dir.internal(c.name), content, sizeof content)) << c.name;
        struct stat info {};
        ASSERT_EQ(::stat(dir.host(c.name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.after) << c.name;
        EXPECT_EQ(test::ReadBytes(dir.host(c.name)), test::Bytes("new")) << c.name;
    }
    ::umask(mask);
}

TEST(FileSystem, RemovingAFileThatIsNotThereIsDoneAndOneThatStaysIsNot) {
    TempDir dir;
    test::WriteText(dir.host("file"), "x");
    EXPECT_TRUE(RemoveFileIfPresent(dir.internal("file")));
    EXPECT_FALSE(PathExists(dir.internal("file")));
    EXPECT_TRUE(RemoveFileIfPresent(dir.internal("file")));           // already gone
    EXPECT_TRUE(RemoveFileIfPresent(dir.internal("missing\\file")));  // its directory is not there either
    test::WriteText(dir.host("plain"), "x");
    EXPECT_TRUE(
        RemoveFileIfPresent(dir.internal("plain\\file")));  // a file stands where a directory would be
    ASSERT_TRUE(MakeDirectory(dir.internal("directory")));
    EXPECT_FALSE(RemoveFileIfPresent(dir.internal("directory")));           // a directory in the way stays
    EXPECT_FALSE(RemoveFileIfPresent(dir.internal() + "bad\x81\x20name"));  // no host form
}

TEST(FileSystem, APathWithoutHostFormFailsEveryOperation) {
    TempDir dir;
    const std::string bad = dir.internal() + "bad\x81\x20name";
    EXPECT_FALSE(OpenFile(bad, "wb"));
    EXPECT_FALSE(MakeDirectory(bad));
    EXPECT_FALSE(PathExists(bad));
    EXPECT_FALSE(RemoveFile(bad));
    EXPECT_FALSE(ReplaceFile(bad, dir.internal("x")));
    EXPECT_FALSE(FlushDirectory(bad));
}

TEST(FileSystem, ReportsWhatItDoesToTheDiskInOrder) {
    TempDir dir;
    std::vector<std::pair<DiskEvent, std::string>> events;
    SetDiskEventWatcher([&events](const DiskEventRecord& record) {
        if (record.event == DiskEvent::Wrote)
            events.emplace_back(record.event, record.path + "@" + std::to_string(record.offset) + ":" +
                                                  std::string(record.data, record.data + record.size));
        else
            events.emplace_back(record.event, record.event == DiskEvent::Renamed ? record.from + ">" + record.path
                                                                                  : record.path);
    });
    const std::string scratch = dir.internal("a.new");
    const std::string target = dir.internal("a");
    File out = OpenFile(scratch, "wb");
    ASSERT_TRUE(out);
    ASSERT_TRUE(out.Write("new", 3));
    ASSERT_TRUE(out.Write("er", 2));
    EXPECT_TRUE(out.FlushToDisk());
    EXPECT_TRUE(out.Close());
    EXPECT_TRUE(ReplaceFile(scratch, target));
    EXPECT_TRUE(FlushDirectory(dir.internal("")));
    EXPECT_FALSE(FlushDirectory(dir.internal("missing")));
    EXPECT_FALSE(FlushDirectory(target));        // a file is not a directory
    EXPECT_FALSE(ReplaceFile(scratch, target));  // gone already: nothing happens, nothing is reported
    EXPECT_TRUE(MakeDirectory(dir.internal("d")));
    EXPECT_TRUE(RemoveDirectory(dir.internal("d")));
    EXPECT_TRUE(RemoveFile(target));
    EXPECT_TRUE(RemoveFileIfPresent(target));  // nothing there: nothing removed, nothing reported
    SetDiskEventWatcher(nullptr);
    EXPECT_EQ(events, (std::vector<std::pair<DiskEvent, std::string>>{
                          {DiskEvent::FileOpenedEmpty, scratch},
                          {DiskEvent::Wrote, scratch + "@0:new"},
                          {DiskEvent::Wrote, scratch + "@3:er"},
                          {DiskEvent::FileFlushed, scratch},
                          {DiskEvent::Renamed, scratch + ">" + target},
                          {DiskEvent::DirectoryFlushed, dir.internal("")},
                          {DiskEvent::DirectoryMade, dir.internal("d")},
                          {DiskEvent::DirectoryRemoved, dir.internal("d")},
                          {DiskEvent::Removed, target}}));
}

// Closed files flushed together: each one that is there is reported flushed, and one that is not
// is told apart, whether one file is asked for or several.
TEST(FileSystem, FlushesClosedFilesTogetherAndTellsWhichReachedTheDisk) {
    TempDir dir;
    test::WriteText(dir.host("a"), "a");
    test::WriteText(dir.host("b"), "b");
    std::vector<std::string> flushedEvents;
    SetDiskEventWatcher([&flushedEvents](const DiskEventRecord& record) {
        if (record.event == DiskEvent::FileFlushed) flushedEvents.push_back(record.path);
    });
    const struct {
        std::vector<std::string> paths;
        std::vector<bool> flushed;
    } cases[] = {
        {{dir.internal("a")}, {true}},
        {{dir.internal("missing")}, {false}},
        {{dir.internal("a"), dir.internal("missing"), dir.internal("b")}, {true, false, true}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        flushedEvents.clear();
        std::vector<bool> flushed;
        FlushFilesToDisk(c.paths, flushed);
        EXPECT_EQ(flushed, c.flushed) << c.paths.size();
        std::vector<std::string> expected;
        for (size_t i = 0; i < c.paths.size(); ++i)
            if (c.flushed[i]) expected.push_back(c.paths[i]);
        EXPECT_EQ(flushedEvents, expected);
    }
    SetDiskEventWatcher(nullptr);
}

// Both ways of flushing several open files, whichever the system's unwritten data chooses, tell a
// file that reached the disk from one that cannot (a pipe) and one that is not there.
TEST(FileSystem, BothWaysOfFlushingOpenFilesTellWhichReachedTheDisk) {
    TempDir dir;
    test::WriteText(dir.host("a"), "a");
    test::WriteText(dir.host("b"), "b");
    const int a = ::open(dir.host("a").c_str(), O_RDONLY | O_CLOEXEC);
    const int b = ::open(dir.host("b").c_str(), O_RDONLY | O_CLOEXEC);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const std::vector<int> fds = {a, -1, pipeEnds[0], b};
    for (const auto way : {FlushByFileSystems, FlushSideBySide}) {
        std::vector<bool> flushed(fds.size(), false);
        way(fds, flushed);
        EXPECT_EQ(flushed, (std::vector<bool>{true, false, false, true}));
    }
    for (const int fd : {a, b, pipeEnds[0], pipeEnds[1]})
        ::close(fd);
}

TEST(FileSystem, SizeAndBytesLeftFollowThePosition) {
    TempDir dir;
    test::WriteText(dir.host("f"), "0123456789");
    File file = OpenFile(dir.internal("f"), "rb");
    ASSERT_TRUE(file);
    EXPECT_EQ(file.Size(), 10);
    ASSERT_EQ(std::fseek(file.get(), 4, SEEK_SET), 0);
    EXPECT_EQ(file.BytesLeft(), 6);
    ASSERT_EQ(std::fseek(file.get(), 40, SEEK_SET), 0);
    EXPECT_EQ(file.BytesLeft(), 0);
}

TEST(FileSystem, KnowsItsOwnExecutableAndWorkingDirectory) {
    std::string self;
    ASSERT_TRUE(GetOwnExecutablePath(self));
    EXPECT_NE(self.find("orvanta_tests"), std::string::npos) << self;
    EXPECT_EQ(self[0], '\\');
    std::string cwd;
    ASSERT_TRUE(GetWorkingDirectory(cwd));
    EXPECT_TRUE(PathExists(cwd));
    EXPECT_EQ(cwd, test::InternalPath(std::filesystem::current_path().string()));
}

}  // namespace
}  // namespace orv
