#include "engine/PatchWorker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

#include "engine/DetailCodes.h"
#include "package/PackageReader.h"
#include "package/PayloadOffsets.h"
#include "patching/apply/FileDigest.h"
#include "platform/ConfinedDirectory.h"
#include "platform/CrashHandlerStack.h"
#include "platform/FileSystem.h"
#include "tests/support/ArchiveWriter.h"
#include "tests/support/DeltaWriter.h"
#include "tests/support/PackageWriter.h"
#include "tests/support/TempDir.h"

namespace orv {
namespace {

using test::Exists;

using test::Bytes;
using test::EntrySpec;
using test::Md5Of;

using Notice = std::tuple<std::string, int32_t, int32_t>;  // name, status, detail
constexpr int32_t kP = 500;

class PatchWorkerTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(std::filesystem::create_directory(dir_.host("client"))); }

    std::string Host(const std::string& name) const { return dir_.host("client/" + name); }
    void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::filesystem::create_directories(std::filesystem::path(Host(name)).parent_path());
        test::WriteBytes(Host(name), bytes);
    }

    // Writes a patcher carrying the entries, runs the worker over it and gives its notices.
    std::vector<Notice> Run(const std::vector<EntrySpec>& entries) {
        std::vector<uint8_t> patcher(kP, 'M');
        test::Append(patcher, test::BuildPackage(entries));
        test::Append(patcher, Bytes("SIGNATURE"));
        test::WriteBytes(dir_.host("Orvanta_1.0_1.1.run"), patcher);
        const std::string packagePath = dir_.internal("Orvanta_1.0_1.1.run");
        EXPECT_EQ(ReadPatchTable(packagePath, kP, package_), PatchReadResult::Ok);

        auto job = std::make_unique<PatchJob>();
        job->packagePath = packagePath;
        job->installDir = dir_.internal("client") + "\\";
        job->dataOffset = PayloadAreaStart(kP, package_.header.entryCount);
        job->entryCount = static_cast<int32_t>(package_.entries.size());
        job->entries = package_.entries.data();
        job->fileExists = [](const std::string& path) { return PathExists(path); };
        job->fileMatchesDigest = [this](const std::string& path, const Md5Digest& digest) {
            if (beforeDigestCheck_) beforeDigestCheck_(path);
            return FileMatchesDigest(path, digest);
        };
        job->progressNoticeMs = progressNoticeMs_;
        job->stopRequested = [this] { return stop_.load(); };
        std::vector<Notice> notices;
        job->postNotice = [this, &notices](std::unique_ptr<PatchNotice> notice) {
            notices.emplace_back(notice->name, notice->status, notice->detail);
            if (!stopAfter_.empty() && notice->name == stopAfter_) stop_ = true;
        };
        // As the dialog does before it reads anything from the client.
        EXPECT_TRUE(ConfineToDirectory(job->installDir));
        testing::internal::CaptureStdout();
        EXPECT_EQ(PatchWorkerProc(std::move(job)), 0);
        EndConfinement();
        printed_ = testing::internal::GetCapturedStdout();
        return notices;
    }

    test::TempDir dir_;
    LoadedPackage package_;
    std::string printed_;  // what the last run printed
    std::function<void(const std::string&)> beforeDigestCheck_;
    int32_t progressNoticeMs_ = 250;
    std::atomic<bool> stop_{false};  // what the job's stop request answers
    std::string stopAfter_;          // the notice of this entry asks the worker to stop
};

const Notice kDone{"", NOTICE_DONE, DONE_WHOLE_TABLE};
const Notice kStopped{"", NOTICE_DONE, DONE_STOPPED};

TEST_F(PatchWorkerTest, AppliesEveryMethodInTableOrder) {
    const std::vector<uint8_t> oldGame(40000, 'g');
    std::vector<uint8_t> newGame = oldGame;
    newGame[123] = 'G';
    Put("bin/Orvanta.exe", oldGame);
    Put("readme.txt", Bytes("old readme"));
    Put("obsolete.txt", Bytes("bye"));
    Put("same.txt", Bytes("same"));
    Put("config/current_version.ini", Bytes("1.0"));
    std::filesystem::create_directory(Host("added"));  // the install handler creates the directories first
    const std::vector<test::ArchiveMember> oldArchive = {{"a", Bytes("AAA")}, {"b", Bytes("BBB")}};
    const std::vector<test::ArchiveMember> newArchive = {{"a", Bytes("AAA")}, {"c", Bytes("CCCC")}};
    Put("data.dat", test::BuildArchive(oldArchive));
    Put("obj.dat", test::BuildArchive({{"model\\m.obj", Bytes("mesh")}}));
    const std::vector<uint8_t> datPayload = test::BuildDatPayload(
        {{Same, "a", 0, 3, {}, {}}, {Add, "c", 3, 4, test::BuildReplacePatch(Bytes("CCCC")), {}}});

    const std::vector<Notice> notices = Run({
        {Diff,
         "bin\\Orvanta.exe",
         test::MakeBsdiffPatch(oldGame, newGame),
         Md5Of(oldGame),
         Md5Of(newGame),
         {}},
        {Replace,
         "readme.txt",
         test::BuildReplacePatch(Bytes("new readme")),
         {},
         Md5Of(Bytes("new readme")),
         {}},
        {Add,
         "added\\new.txt",
         test::BuildReplacePatch(Bytes("brand new")),
         {},
         Md5Of(Bytes("brand new")),
         {}},
        {Delete, "obsolete.txt", {}, {}, {}, {}},
        {Delete, "never-there.txt", {}, {}, {}, {}},
        {Same, "same.txt", {}, {}, {}, {}},
        {6, "six.txt", Bytes("ignored"), {}, {}, {}},
        {-1, "minus.txt", {}, {}, {}, {}},
        {Dat,
         "data.dat",
         datPayload,
         Md5Of(test::BuildArchive(oldArchive)),
         Md5Of(test::BuildArchive(newArchive)),
         {}},
        {Add, "_cmd_expand_obj_.dat", {}, {}, {}, {}},
        {Replace,
         "config\\current_version.ini",
         test::BuildReplacePatch(Bytes("1.1")),
         {},
         Md5Of(Bytes("1.1")),
         {}},
    });
    EXPECT_EQ(notices, (std::vector<Notice>{
                           {"bin\\Orvanta.exe", NOTICE_OK, 0},
                           {"readme.txt", NOTICE_OK, 0},
                           {"added\\new.txt", NOTICE_OK, 0},
                           {"obsolete.txt", NOTICE_OK, 0},
                           {"never-there.txt", NOTICE_OK, 0},
                           {"data.dat", NOTICE_OK, 0},
                           {"_cmd_expand_obj_.dat", NOTICE_OK, 0},
                           {"config\\current_version.ini", NOTICE_OK, 0},
                           kDone,
                       }));
    EXPECT_TRUE(test::ReadBytes(Host("bin/Orvanta.exe")) == newGame);
    EXPECT_EQ(test::ReadBytes(Host("readme.txt")), Bytes("new readme"));
    EXPECT_EQ(test::ReadBytes(Host("added/new.txt")), Bytes("brand new"));
    EXPECT_FALSE(Exists(Host("obsolete.txt")));
    EXPECT_EQ(test::ReadBytes(Host("same.txt")), Bytes("same"));
    EXPECT_FALSE(Exists(Host("six.txt")));
    EXPECT_TRUE(test::ReadBytes(Host("data.dat")) == test::BuildArchive(newArchive));
    EXPECT_FALSE(Exists(Host("data.dat_tmp")));
    EXPECT_EQ(test::ReadBytes(Host("model/m.obj")), Bytes("mesh"));
    EXPECT_FALSE(Exists(Host("_cmd_expand_obj_.dat")));
    EXPECT_EQ(test::ReadBytes(Host("config/current_version.ini")), Bytes("1.1"));
}

TEST_F(PatchWorkerTest, ReportsEachFailureAndHoldsBackTheLastEntry) {
    Put("mismatch.bin", Bytes("neither old nor new"));
    Put("wrongresult.bin", Bytes("old"));
    Put("data.dat", test::BuildArchive({{"a", Bytes("AAA")}}));
    Put("victim.txt", Bytes("must survive"));
    Put("folder/in-the-way.txt", Bytes("a directory where the file should go"));
    Put("config/current_version.ini", Bytes("1.0"));
    const std::vector<uint8_t> archiveBefore = test::ReadBytes(Host("data.dat"));

    const std::vector<Notice> notices = Run({
        {Diff, "missing.bin", Bytes("unused"), Md5Of(Bytes("old")), Md5Of(Bytes("new")), {}},
        {Diff, "mismatch.bin", Bytes("unused"), Md5Of(Bytes("old")), Md5Of(Bytes("new")), {}},
        {Diff,
         "wrongresult.bin",
         test::MakeBsdiffPatch(Bytes("old"), Bytes("new")),
         Md5Of(Bytes("old")),
         Md5Of(Bytes("something else")),
         {}},
        {Replace, "corrupt.txt", Bytes("this is not a delta, just bytes of a damaged payload"), {}, {}, {}},
        // Written and verified, but it cannot be renamed over the directory that stands there.
        {Replace, "folder", test::BuildReplacePatch(Bytes("file")), {}, Md5Of(Bytes("file")), {}},
        {Dat, "data.dat", Bytes("xx"), Md5Of(archiveBefore), {}, {}},
        {Dat, "obj.dat", {}, {}, {}, {}},
        {Add, "_cmd_expand_obj_.dat", {}, {}, {}, {}},  // there is no obj.dat
        {Add, "..\\escaped.txt", test::BuildReplacePatch(Bytes("evil")), {}, Md5Of(Bytes("evil")), {}},
        {Delete, "..\\client\\victim.txt", {}, {}, {}, {}},
        {Replace, "C:\\boot.ini", test::BuildReplacePatch(Bytes("evil")), {}, {}, {}},
        // Names that Windows takes for a device, or for another file, fail on every host alike.
        {Add, "COM1", test::BuildReplacePatch(Bytes("evil")), {}, Md5Of(Bytes("evil")), {}},
        {Replace, "data\\lpt1.tga", test::BuildReplacePatch(Bytes("evil")), {}, Md5Of(Bytes("evil")), {}},
        {Add, "x. ", test::BuildReplacePatch(Bytes("evil")), {}, Md5Of(Bytes("evil")), {}},
        {Replace,
         "config\\current_version.ini",
         test::BuildReplacePatch(Bytes("1.1")),
         {},
         Md5Of(Bytes("1.1")),
         {}},
    });
    EXPECT_EQ(notices, (std::vector<Notice>{
                           {"missing.bin", NOTICE_FILE_MISSING, 0},
                           {"mismatch.bin", NOTICE_OLD_MISMATCH, 0},
                           {"wrongresult.bin", NOTICE_NEW_MISMATCH, 0},
                           {"corrupt.txt", NOTICE_APPLY_FAILED, 1},
                           {"folder", NOTICE_APPLY_FAILED, DELTA_FAILED},
                           {"data.dat", NOTICE_APPLY_FAILED, DAT_ERR_SUBTABLE},
                           {"obj.dat", NOTICE_FILE_MISSING, 0},
                           {"_cmd_expand_obj_.dat", NOTICE_EXPAND_FAILED, DAT_ERR_INDEX},
                           {"..\\escaped.txt", NOTICE_APPLY_FAILED, DETAIL_UNSAFE_NAME},
                           {"..\\client\\victim.txt", NOTICE_APPLY_FAILED, DETAIL_UNSAFE_NAME},
                           {"C:\\boot.ini", NOTICE_APPLY_FAILED, DETAIL_UNSAFE_NAME},
                           {"COM1", NOTICE_APPLY_FAILED, DETAIL_UNSAFE_NAME},
                           {"data\\lpt1.tga", NOTICE_APPLY_FAILED, DETAIL_UNSAFE_NAME},
                           {"x. ", NOTICE_APPLY_FAILED, DETAIL_UNSAFE_NAME},
                           kDone,  // the version file is neither applied nor reported
                       }));
    EXPECT_EQ(test::ReadBytes(Host("config/current_version.ini")), Bytes("1.0"));
    EXPECT_EQ(test::ReadBytes(Host("mismatch.bin")), Bytes("neither old nor new"));
    // A result that is not what the package promises never takes the old file's place.
    EXPECT_EQ(test::ReadBytes(Host("wrongresult.bin")), Bytes("old"));
    EXPECT_FALSE(Exists(Host("corrupt.txt")));
    EXPECT_TRUE(Exists(Host("folder/in-the-way.txt")));
    for (const char* left : {"wrongresult.bin.orvanta-new", "corrupt.txt.orvanta-new", "folder.orvanta-new"})
        EXPECT_FALSE(Exists(Host(left))) << left;
    EXPECT_TRUE(test::ReadBytes(Host("data.dat")) == archiveBefore);
    EXPECT_FALSE(Exists(dir_.host("escaped.txt")));
    EXPECT_EQ(test::ReadBytes(Host("victim.txt")), Bytes("must survive"));
    EXPECT_FALSE(Exists(Host("C:")));
    EXPECT_FALSE(Exists(Host("_cmd_expand_obj_.dat")));
    EXPECT_FALSE(Exists(Host("COM1")));
    EXPECT_FALSE(Exists(Host("data/lpt1.tga")));
    EXPECT_FALSE(Exists(Host("x. ")));
}

TEST_F(PatchWorkerTest, HandlesShortTablesAndTheLastEntry) {
    struct Case {
        const char* what;
        std::vector<EntrySpec> entries;
        std::vector<Notice> expected;
    } cases[] = {
        {"empty table", {}, {kDone}},
        {"one entry, applied although it is the last",
         {{Add, "only.txt", test::BuildReplacePatch(Bytes("x")), {}, Md5Of(Bytes("x")), {}}},
         {{"only.txt", NOTICE_OK, 0}, kDone}},
        {"a failure in the last entry itself is reported",
         {{Add, "first.txt", test::BuildReplacePatch(Bytes("1")), {}, Md5Of(Bytes("1")), {}},
          {Diff, "absent.txt", {}, {}, {}, {}}},
         {{"first.txt", NOTICE_OK, 0}, {"absent.txt", NOTICE_FILE_MISSING, 0}, kDone}},
        {"only Same entries", {{Same, "a", {}, {}, {}, {}}, {Same, "b", {}, {}, {}, {}}}, {kDone}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run(c.entries), c.expected) << c.what;
}

// Asked to stop, the worker begins no further entry: what it finished is reported and stays, the
// rest is left as it was, and the version file is held back.
TEST_F(PatchWorkerTest, StopsBetweenEntriesWhenAskedAndHoldsBackTheVersion) {
    const std::vector<EntrySpec> entries = {
        {Delete, "a.txt", {}, {}, {}, {}},
        {Add, "b.txt", test::BuildReplacePatch(Bytes("new b")), {}, Md5Of(Bytes("new b")), {}},
        {Delete, "c.txt", {}, {}, {}, {}},
        {Replace,
         "config\\current_version.ini",
         test::BuildReplacePatch(Bytes("1.1")),
         {},
         Md5Of(Bytes("1.1")),
         {}},
    };
    struct Case {
        const char* what;
        bool stopAtOnce;
        const char* stopAfter;
        std::vector<Notice> expected;
        bool aGone;
    } cases[] = {
        {"asked before the first entry", true, "", {kStopped}, false},
        {"asked during the first entry", false, "a.txt", {{"a.txt", NOTICE_OK, 0}, kStopped}, true},
    };
    for (const Case& c : cases) {
        Put("a.txt", Bytes("a"));
        Put("c.txt", Bytes("c"));
        Put("config/current_version.ini", Bytes("1.0"));
        std::filesystem::remove(Host("b.txt"));
        stop_ = c.stopAtOnce;
        stopAfter_ = c.stopAfter;
        EXPECT_EQ(Run(entries), c.expected) << c.what;
        EXPECT_EQ(Exists(Host("a.txt")), !c.aGone) << c.what;
        EXPECT_FALSE(Exists(Host("b.txt"))) << c.what;
        EXPECT_EQ(test::ReadBytes(Host("c.txt")), Bytes("c")) << c.what;
        EXPECT_EQ(test::ReadBytes(Host("config/current_version.ini")), Bytes("1.0")) << c.what;
    }
}

// On Windows a file that a program has loaded is renamed aside (".orvanta-old") while its new
// version takes its name. A power cut between the two renames leaves only the aside name: the
// next run takes the file back and patches it.
TEST_F(PatchWorkerTest, TakesBackAFileLeftMovedAsideAndPatchesIt) {
    const std::vector<uint8_t> oldGame(30000, 'g');
    std::vector<uint8_t> newGame = oldGame;
    newGame[77] = 'G';
    Put("launcher.exe.orvanta-old", oldGame);
    const std::vector<Notice> notices = Run({{Diff,
                                              "launcher.exe",
                                              test::MakeBsdiffPatch(oldGame, newGame),
                                              Md5Of(oldGame),
                                              Md5Of(newGame),
                                              {}}});
    EXPECT_EQ(notices, (std::vector<Notice>{{"launcher.exe", NOTICE_OK, 0}, kDone}));
    EXPECT_EQ(test::ReadBytes(Host("launcher.exe")), newGame);
    EXPECT_FALSE(Exists(Host("launcher.exe.orvanta-old")));
}

TEST_F(PatchWorkerTest, LeavesATargetThatIsAlreadyCurrentUntouched) {
    Put("game.exe", Bytes("new content"));
    Put("data.dat", test::BuildArchive({{"n", Bytes("new")}}));
    struct stat before;
    ASSERT_EQ(::stat(Host("game.exe").c_str(), &before), 0);
    const std::vector<Notice> notices = Run({
        {Diff,
         "game.exe",
         Bytes("payload that would fail"),
         Md5Of(Bytes("old content")),
         Md5Of(Bytes("new content")),
         {}},
        {Dat,
         "data.dat",
         Bytes("bad"),
         Md5Of(Bytes("old")),
         Md5Of(test::BuildArchive({{"n", Bytes("new")}})),
         {}},
    });
    EXPECT_EQ(notices, (std::vector<Notice>{{"game.exe", NOTICE_OK, 0}, {"data.dat", NOTICE_OK, 0}, kDone}));
    struct stat after;
    ASSERT_EQ(::stat(Host("game.exe").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);  // not even rewritten with the same bytes
    EXPECT_EQ(test::ReadBytes(Host("game.exe")), Bytes("new content"));
}

// A small patched file's old digest is taken from what the patch read of it: the file is not
// opened again for its digest, whether it is the old version or not. A target that is not gets the
// same answer as before, read from the file.
TEST_F(PatchWorkerTest, ASmallPatchedFileIsNotOpenedAgainForItsOldDigest) {
    std::vector<std::string> digested;
    beforeDigestCheck_ = [&digested](const std::string& path) { digested.push_back(path); };
    Put("old.txt", Bytes("old text"));
    Put("other.txt", Bytes("something else"));
    const std::vector<Notice> notices = Run({
        {Diff,
         "old.txt",
         test::MakeBsdiffPatch(Bytes("old text"), Bytes("new text")),
         Md5Of(Bytes("old text")),
         Md5Of(Bytes("new text")),
         {}},
        {Diff,
         "other.txt",
         test::MakeBsdiffPatch(Bytes("old text"), Bytes("new text")),
         Md5Of(Bytes("old text")),
         Md5Of(Bytes("new text")),
         {}},
    });
    beforeDigestCheck_ = nullptr;
    EXPECT_EQ(notices,
              (std::vector<Notice>{{"old.txt", NOTICE_OK, 0}, {"other.txt", NOTICE_OLD_MISMATCH, 0}, kDone}));
    EXPECT_EQ(test::ReadBytes(Host("old.txt")), Bytes("new text"));
    EXPECT_EQ(test::ReadBytes(Host("other.txt")), Bytes("something else"));
    // Only the one that is not the old version is read, for the new digest it might already have.
    EXPECT_EQ(digested, (std::vector<std::string>{dir_.internal("client") + "\\other.txt"}));
}

TEST_F(PatchWorkerTest, TreatsOnlyExactCommandNamesAsCommands) {
    Put("obj.dat", test::BuildArchive({{"m.obj", Bytes("mesh")}}));
    std::filesystem::create_directory(Host("x"));
    // Command and Delete entries with payloads of their own: the entries behind them must still
    // find theirs.
    const std::vector<Notice> notices = Run({
        {Add, "_cmd_expand_obj_.dat", Bytes("command payload"), {}, {}, {}},
        {Delete, "gone.txt", Bytes("delete payload"), {}, {}, {}},
        {Add, "_CMD_EXPAND_OBJ_.DAT", test::BuildReplacePatch(Bytes("upper")), {}, Md5Of(Bytes("upper")), {}},
        {Add,
         "x\\_cmd_expand_obj_.dat",
         test::BuildReplacePatch(Bytes("nested")),
         {},
         Md5Of(Bytes("nested")),
         {}},
    });
    EXPECT_EQ(notices, (std::vector<Notice>{{"_cmd_expand_obj_.dat", NOTICE_OK, 0},
                                            {"gone.txt", NOTICE_OK, 0},
                                            {"_CMD_EXPAND_OBJ_.DAT", NOTICE_OK, 0},
                                            {"x\\_cmd_expand_obj_.dat", NOTICE_OK, 0},
                                            kDone}));
    EXPECT_EQ(test::ReadBytes(Host("m.obj")), Bytes("mesh"));
    EXPECT_FALSE(Exists(Host("_cmd_expand_obj_.dat")));
    EXPECT_EQ(test::ReadBytes(Host("_CMD_EXPAND_OBJ_.DAT")), Bytes("upper"));
    EXPECT_EQ(test::ReadBytes(Host("x/_cmd_expand_obj_.dat")), Bytes("nested"));
}

TEST_F(PatchWorkerTest, NeverTouchesTheOldArchiveUnlessTheRebuildIsVerifiedAndSwapped) {
    const std::vector<uint8_t> oldArchive = test::BuildArchive({{"a", Bytes("AAA")}});
    const std::vector<uint8_t> payload = test::BuildDatPayload({{Same, "a", 0, 3, {}, {}}});
    Put("data.dat", oldArchive);

    // The rebuild does not give the archive the entry promises.
    std::vector<Notice> notices =
        Run({{Dat, "data.dat", payload, Md5Of(oldArchive), Md5Of(Bytes("other")), {}}});
    EXPECT_EQ(notices, (std::vector<Notice>{{"data.dat", NOTICE_NEW_MISMATCH, 0}, kDone}));
    EXPECT_TRUE(test::ReadBytes(Host("data.dat")) == oldArchive);
    EXPECT_FALSE(Exists(Host("data.dat_tmp")));  // the rejected rebuild holds no space

    // The rebuild is verified, but cannot be put in place: it vanishes once it is written, while
    // the old archive's digest, taken beside the rebuild, is still awaited.
    const std::string rebuilt = dir_.internal("client") + "\\data.dat_tmp";
    std::atomic<bool> written{false};
    SetDiskEventWatcher([rebuilt, &written](const DiskEventRecord& record) {
        if (record.event == DiskEvent::FileFlushed && record.path == rebuilt) written = true;
    });
    beforeDigestCheck_ = [this, &written](const std::string& path) {
        if (path != dir_.internal("client") + "\\data.dat") return;
        for (int waited = 0; waited < 10000 && !written; ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // On Windows the file goes only once the rebuild has closed it.
        for (int waited = 0; waited < 10000 && ::unlink(Host("data.dat_tmp").c_str()) != 0; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    const std::vector<uint8_t> target = test::BuildArchive({{"a", Bytes("AAA")}, {"b", {}}});
    const std::vector<uint8_t> grow =
        test::BuildDatPayload({{Same, "a", 0, 3, {}, {}}, {Add, "b", 3, 0, {}, 0}});
    notices = Run({{Dat, "data.dat", grow, Md5Of(oldArchive), Md5Of(target), {}}});
    SetDiskEventWatcher(nullptr);
    beforeDigestCheck_ = nullptr;
    EXPECT_EQ(notices, (std::vector<Notice>{{"data.dat", NOTICE_SWAP_FAILED, 0}, kDone}));
    EXPECT_TRUE(test::ReadBytes(Host("data.dat")) == oldArchive);

    // A member's delta that fails says so, but only of the archive the package was made from: of
    // another archive the entry reports only that, as if no rebuild had started.
    const std::vector<uint8_t> broken = test::BuildDatPayload({{Diff, "a", 0, 3, Bytes("not a delta"), {}}});
    notices = Run({{Dat, "data.dat", broken, Md5Of(oldArchive), Md5Of(target), {}}});
    EXPECT_EQ(notices, (std::vector<Notice>{{"data.dat", NOTICE_APPLY_FAILED, DAT_FAILED}, kDone}));
    EXPECT_FALSE(printed_.empty());
    notices = Run({{Dat, "data.dat", broken, Md5Of(Bytes("another version")), Md5Of(target), {}}});
    EXPECT_EQ(notices, (std::vector<Notice>{{"data.dat", NOTICE_OLD_MISMATCH, 0}, kDone}));
    EXPECT_EQ(printed_, "");
    EXPECT_TRUE(test::ReadBytes(Host("data.dat")) == oldArchive);
    EXPECT_FALSE(Exists(Host("data.dat_tmp")));
}

// A power cut at any moment must not leave a client that claims the new version with old files:
// every file is flushed before its rename, and every directory changed by a rename, a deletion
// or a new directory is flushed after it, all before the version file is written.
TEST_F(PatchWorkerTest, EverythingReachesTheDiskBeforeTheVersionFile) {
    const std::vector<uint8_t> oldGame(4000, 'g');
    std::vector<uint8_t> newGame = oldGame;
    newGame[10] = 'G';
    Put("bin/Orvanta.exe", oldGame);
    Put("obsolete.txt", Bytes("bye"));
    Put("config/current_version.ini", Bytes("1.0"));
    std::filesystem::create_directories(Host("added/deep"));  // as the install handler does
    const std::vector<uint8_t> oldArchive = test::BuildArchive({{"a", Bytes("AAA")}});
    const std::vector<uint8_t> newArchive = test::BuildArchive({{"a", Bytes("AAA")}, {"c", Bytes("C")}});
    Put("data.dat", oldArchive);
    Put("obj.dat", test::BuildArchive({{"model\\m.obj", Bytes("mesh")}}));

    std::vector<std::pair<DiskEvent, std::string>> events;
    SetDiskEventWatcher([&events](const DiskEventRecord& record) {
        if (record.event == DiskEvent::FileFlushed || record.event == DiskEvent::Renamed ||
            record.event == DiskEvent::DirectoryFlushed)
            events.emplace_back(record.event, record.path);
    });
    const std::vector<Notice> notices = Run({
        {Diff,
         "bin\\Orvanta.exe",
         test::MakeBsdiffPatch(oldGame, newGame),
         Md5Of(oldGame),
         Md5Of(newGame),
         {}},
        {Add, "added\\deep\\new.txt", test::BuildReplacePatch(Bytes("new")), {}, Md5Of(Bytes("new")), {}},
        {Delete, "obsolete.txt", {}, {}, {}, {}},
        {Dat,
         "data.dat",
         test::BuildDatPayload(
             {{Same, "a", 0, 3, {}, {}}, {Add, "c", 3, 1, test::BuildReplacePatch(Bytes("C")), {}}}),
         Md5Of(oldArchive),
         Md5Of(newArchive),
         {}},
        {Add, "_cmd_expand_obj_.dat", {}, {}, {}, {}},
        {Replace,
         "config\\current_version.ini",
         test::BuildReplacePatch(Bytes("1.1")),
         {},
         Md5Of(Bytes("1.1")),
         {}},
    });
    SetDiskEventWatcher(nullptr);
    ASSERT_EQ(notices.size(), 7u);
    for (const Notice& notice : notices)
        EXPECT_EQ(std::get<1>(notice), std::get<0>(notice).empty() ? NOTICE_DONE : NOTICE_OK)
            << std::get<0>(notice);

    const std::string client = dir_.internal("client");
    auto first = [&](DiskEvent event, const std::string& path) {
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i] == std::make_pair(event, path)) return i;
        ADD_FAILURE() << "no event for " << path;
        return events.size();
    };
    auto count = [&](DiskEvent event, const std::string& path, size_t from, size_t to) {
        return std::count(events.begin() + from, events.begin() + to, std::make_pair(event, path));
    };
    // Each rename publishes content that is already on the disk.
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].first != DiskEvent::Renamed) continue;
        const std::string& to = events[i].second;
        const bool flushedBefore = std::any_of(events.begin(), events.begin() + i, [&](const auto& e) {
            return e.first == DiskEvent::FileFlushed && e.second.compare(0, to.size(), to) == 0 &&
                   e.second != to;
        });
        EXPECT_TRUE(flushedBefore) << to << " renamed before its content was flushed";
    }
    // Every directory the entries before the version file changed is flushed after its last rename
    // and before the version file's content is even written; the worker flushes each one once.
    const size_t version =
        first(DiskEvent::FileFlushed, client + "\\config\\current_version.ini.orvanta-new");
    const struct {
        std::string directory;
        std::string lastRename;  // empty: changed by a new directory in it
        long flushes;            // the expand flushes what it wrote, and so does the worker
    } changed[] = {
        {client, client + "\\data.dat", 2},
        {client + "\\bin", client + "\\bin\\Orvanta.exe", 1},
        {client + "\\added", "", 1},
        {client + "\\added\\deep", client + "\\added\\deep\\new.txt", 1},
        {client + "\\model", client + "\\model\\m.obj", 1},
    };
    for (const auto& c : changed) {
        EXPECT_EQ(count(DiskEvent::DirectoryFlushed, c.directory, 0, version), c.flushes) << c.directory;
        if (c.lastRename.empty()) continue;
        size_t lastFlush = version;
        while (lastFlush > 0 && events[lastFlush] != std::make_pair(DiskEvent::DirectoryFlushed, c.directory))
            --lastFlush;
        EXPECT_GT(lastFlush, first(DiskEvent::Renamed, c.lastRename)) << c.directory;
    }
    // And the version file's own directory at the end.
    const size_t versionRename = first(DiskEvent::Renamed, client + "\\config\\current_version.ini");
    EXPECT_EQ(count(DiskEvent::DirectoryFlushed, client + "\\config", versionRename, events.size()), 1);
}

// The files of small entries wait for one flush together, and only then is each renamed into
// place; their notices still come in entry order.
TEST_F(PatchWorkerTest, FlushesTheFilesOfSmallEntriesTogetherBeforeAnyRename) {
    Put("config/current_version.ini", Bytes("1.0"));
    std::vector<std::pair<DiskEvent, std::string>> events;
    SetDiskEventWatcher([&events](const DiskEventRecord& record) {
        if (record.event == DiskEvent::FileFlushed || record.event == DiskEvent::Renamed)
            events.emplace_back(record.event, record.path);
    });
    std::vector<EntrySpec> entries;
    std::vector<Notice> expected;
    for (const char* name : {"a.txt", "sub\\b.txt", "c.txt"}) {
        entries.push_back({Add, name, test::BuildReplacePatch(Bytes(name)), {}, Md5Of(Bytes(name)), {}});
        expected.push_back({name, NOTICE_OK, 0});
    }
    std::filesystem::create_directories(Host("sub"));
    entries.push_back(
        {Replace, "config\\current_version.ini", test::BuildReplacePatch(Bytes("1.1")), {}, Md5Of(Bytes("1.1")), {}});
    expected.push_back({"config\\current_version.ini", NOTICE_OK, 0});
    expected.push_back(kDone);
    EXPECT_EQ(Run(entries), expected);
    SetDiskEventWatcher(nullptr);

    const std::string client = dir_.internal("client");
    using Events = std::vector<std::pair<DiskEvent, std::string>>;
    Events together;
    for (const char* name : {"a.txt", "sub\\b.txt", "c.txt"})
        together.emplace_back(DiskEvent::FileFlushed, client + "\\" + name + ".orvanta-new");
    for (const char* name : {"a.txt", "sub\\b.txt", "c.txt"})
        together.emplace_back(DiskEvent::Renamed, client + "\\" + name);
    ASSERT_GE(events.size(), together.size());
    EXPECT_EQ(Events(events.begin(), events.begin() + 6), together);
    EXPECT_EQ(test::ReadBytes(Host("sub/b.txt")), Bytes("sub\\b.txt"));
}

// Many small entries are applied two at a time and put in place a batch at a time while the next
// batch is applied: the notices still come one per entry in table order, a failure among them
// (in the applying, or in the putting in place of a later batch) holds back the version file, and
// every other file stands in place.
TEST_F(PatchWorkerTest, ManySmallEntriesKeepTheirOrder) {
    Put("config/current_version.ini", Bytes("1.0"));
    std::vector<EntrySpec> entries;
    std::vector<Notice> expected;
    for (int k = 0; k < 600; ++k) {
        const std::string name = "f\\" + std::to_string(k) + ".txt";
        if (k == 7 || k == 300) {
            entries.push_back({Add, name, Bytes("not a delta"), {}, {}, {}});
            expected.push_back({name, NOTICE_APPLY_FAILED, 1});
        } else if (k == 520) {  // a directory stands where the file goes: it cannot be renamed there
            Put("f/520.txt/in-the-way", Bytes("x"));
            entries.push_back({Add, name, test::BuildReplacePatch(Bytes(name)), {}, Md5Of(Bytes(name)), {}});
            expected.push_back({name, NOTICE_APPLY_FAILED, DELTA_FAILED});
        } else {
            entries.push_back({Add, name, test::BuildReplacePatch(Bytes(name)), {}, Md5Of(Bytes(name)), {}});
            expected.push_back({name, NOTICE_OK, 0});
        }
    }
    entries.push_back(
        {Replace, "config\\current_version.ini", test::BuildReplacePatch(Bytes("1.1")), {}, Md5Of(Bytes("1.1")), {}});
    expected.push_back(kDone);
    std::filesystem::create_directories(Host("f"));
    EXPECT_EQ(Run(entries), expected);
    EXPECT_EQ(test::ReadBytes(Host("f/599.txt")), Bytes("f\\599.txt"));
    EXPECT_EQ(test::ReadBytes(Host("f/0.txt")), Bytes("f\\0.txt"));
    EXPECT_FALSE(Exists(Host("f/300.txt")));
    EXPECT_FALSE(Exists(Host("f/520.txt.orvanta-new")));
    EXPECT_EQ(test::ReadBytes(Host("config/current_version.ini")), Bytes("1.0"));
}

// The threads the worker starts beside itself (for the old digest of a large patch, and the
// helper that applies a run of small entries with it) set the crash handler's stack aside: a
// stack overflow there can still be dumped.
TEST_F(PatchWorkerTest, ThreadsItStartsSetTheCrashHandlersStackAside) {
    std::vector<uint8_t> large(3 << 19);  // its patch stays above the size checked on a thread of its own
    uint32_t seed = 12345;
    for (uint8_t& byte : large) {
        seed = seed * 1103515245 + 12345;
        byte = static_cast<uint8_t>(seed >> 24);
    }
    Put("large.bin", Bytes("old large"));
    std::vector<EntrySpec> entries = {
        {Diff, "large.bin", test::BuildReplacePatch(large), Md5Of(Bytes("old large")), Md5Of(large), {}}};
    std::vector<Notice> expected = {{"large.bin", NOTICE_OK, 0}};
    for (int k = 0; k < 16; ++k) {
        const std::string name = "small" + std::to_string(k) + ".txt";
        Put(name, Bytes("old " + name));
        entries.push_back({Diff,
                           name,
                           test::BuildReplacePatch(Bytes(name)),
                           Md5Of(Bytes("old " + name)),
                           Md5Of(Bytes(name)),
                           {}});
        expected.push_back({name, NOTICE_OK, 0});
    }
    expected.push_back(kDone);
    progressNoticeMs_ = 60000;  // however slow the large entry, no progress notices in between
    std::mutex mutex;
    std::map<std::thread::id, bool> checkingThreads;  // whether each had the stack set aside
    beforeDigestCheck_ = [&](const std::string&) {
        const bool reserved = HasCrashHandlerStack();
        std::lock_guard<std::mutex> lock(mutex);
        checkingThreads[std::this_thread::get_id()] = reserved;
    };
    EXPECT_EQ(Run(entries), expected);
    checkingThreads.erase(std::this_thread::get_id());  // the worker's own: its starter sets it aside
    ASSERT_FALSE(checkingThreads.empty()) << "no digest was checked beside the worker";
    for (const auto& [thread, reserved] : checkingThreads)
        EXPECT_TRUE(reserved);
}

// Long entries move their share of the bar as they go: an archive rebuild (digests and the
// rebuilt archive) and a replaced file post NOTICE_PROGRESS notices of their own name, rising and
// short of the end, before their own notice. With the throttle at a minute they post none.
TEST_F(PatchWorkerTest, PostsProgressInsideLongEntriesAsThrottled) {
    const std::vector<test::ArchiveMember> oldArchive = {{"big", std::vector<uint8_t>(12 << 20, 'b')}};
    std::vector<test::ArchiveMember> newArchive = oldArchive;
    newArchive.push_back({"c", Bytes("CCCC")});
    const std::vector<uint8_t> bigFile(6 << 20, 'r');
    const std::vector<EntrySpec> entries = {
        {Dat,
         "data.dat",
         test::BuildDatPayload({{Same, "big", 0, 12 << 20, {}, {}},
                                {Add, "c", 12 << 20, 4, test::BuildReplacePatch(Bytes("CCCC")), {}}}),
         Md5Of(test::BuildArchive(oldArchive)),
         Md5Of(test::BuildArchive(newArchive)),
         {}},
        {Replace, "big.bin", test::BuildReplacePatch(bigFile), {}, Md5Of(bigFile), {}},
        {Replace, "config\\current_version.ini", test::BuildReplacePatch(Bytes("1.1")), {}, Md5Of(Bytes("1.1")), {}},
    };
    for (const int32_t throttleMs : {0, 60000}) {
        SCOPED_TRACE(throttleMs);
        Put("data.dat", test::BuildArchive(oldArchive));
        Put("config/current_version.ini", Bytes("1.0"));
        progressNoticeMs_ = throttleMs;
        const std::vector<Notice> notices = Run(entries);

        std::vector<Notice> results;
        std::map<std::string, std::vector<int32_t>> parts;  // of each entry, in the order posted
        for (const Notice& notice : notices) {
            const auto& [name, status, detail] = notice;
            if (status != NOTICE_PROGRESS) {
                results.push_back(notice);
                continue;
            }
            EXPECT_TRUE(results.empty() || std::get<0>(results.back()) != name) << name << " after its own notice";
            parts[name].push_back(detail);
        }
        EXPECT_EQ(results, (std::vector<Notice>{{"data.dat", NOTICE_OK, 0},
                                                {"big.bin", NOTICE_OK, 0},
                                                {"config\\current_version.ini", NOTICE_OK, 0},
                                                kDone}));
        if (throttleMs != 0) {
            EXPECT_TRUE(parts.empty());
            continue;
        }
        EXPECT_EQ(parts.count("config\\current_version.ini"), 0u);  // too small to tell
        for (const char* name : {"data.dat", "big.bin"}) {
            const std::vector<int32_t>& posted = parts[name];
            ASSERT_GE(posted.size(), 2u) << name;
            EXPECT_TRUE(std::is_sorted(posted.begin(), posted.end()) &&
                        std::adjacent_find(posted.begin(), posted.end()) == posted.end())
                << name;
            EXPECT_GT(posted.front(), 0) << name;
            EXPECT_LT(posted.back(), kProgressParts) << name;
        }
    }
}

}  // namespace
}  // namespace orv
