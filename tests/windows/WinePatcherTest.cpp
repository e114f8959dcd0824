// The Windows patcher end to end under Wine: made by mkpatch from the Windows stub and run
// unattended on a copy of a client, as an administrator's silent update runs it. Run by
// `make test-windows`, which sets ORVANTA_WINDOWS_BIN (the Windows build's programs) and
// WINEPREFIX (the build's own Wine prefix).
#include <gtest/gtest.h>
#include <locale.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/CodePage936.h"
#include "tests/support/ArchiveWriter.h"
#include "tests/support/DeltaWriter.h"
#include "tests/support/Process.h"
#include "tests/support/SampleUpdate.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ProgramRun;
using test::RunProgram;
using test::Tree;

const char kWine[] = "/usr/lib/wine/wine64";
const char kRegistryKey[] = "HKLM\\Software\\Halvorn\\Orvanta";

// Wine's drive Z: is the host's root.
std::string Text(const std::string& hostPath) {
    const std::vector<uint8_t> bytes = test::ReadBytes(hostPath);
    return std::string(bytes.begin(), bytes.end());
}

std::string WindowsPath(const std::string& hostPath) {
    return "Z:" + hostPath;
}

std::string WindowsBin(const std::string& program) {
    const char* bin = std::getenv("ORVANTA_WINDOWS_BIN");
    return std::string(bin != nullptr ? bin : "build-win/bin") + "/" + program;
}

ProgramRun Wine(std::vector<std::string> arguments, const std::string& workDir = "",
                std::optional<std::chrono::milliseconds> killAfter = {}) {
    arguments.insert(arguments.begin(), kWine);
    return RunProgram(arguments, workDir, killAfter);
}

// A program under Wine that runs beside the test; Wait() gives its exit status.
class Background {
  public:
    explicit Background(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), kWine);
        std::vector<char*> argv;
        for (std::string& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        started_ = posix_spawn(&pid_, kWine, nullptr, nullptr, argv.data(), environ) == 0;
    }
    ~Background() { Wait(); }
    // Sends a signal to the program: SIGSTOP freezes it as it stands, SIGKILL ends it as a crash
    // or the task manager would, without a chance to clean up.
    void Signal(int signalNumber) {
        if (started_) kill(pid_, signalNumber);
    }
    int Wait() {
        if (!started_) return -1;
        started_ = false;
        waitpid(pid_, &status_, 0);
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

  private:
    pid_t pid_ = 0;
    int status_ = 0;
    bool started_ = false;
};

// Sets an environment variable of the programs that the test starts, or removes it when given
// nothing, for the life of the object.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* previous = std::getenv(name)) saved_ = previous;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment() {
        if (saved_)
            setenv(name_, saved_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> saved_;
};

// Wine prefers its own DLLs. Told to prefer the named ones when they lie beside the program, it
// searches as Windows does for a DLL that is not a known DLL, and so shows whether the program
// ever looks there.
ScopedEnvironment PreferDllsBesideProgram(const std::string& dlls) {
    const char* previous = std::getenv("WINEDLLOVERRIDES");
    const std::string overrides =
        previous != nullptr && previous[0] != '\0' ? previous + std::string(";") : "";
    return ScopedEnvironment("WINEDLLOVERRIDES", overrides + dlls + "=n,b");
}

void WaitUntilExists(const std::string& path) {
    for (int waited = 0; waited < 60000 && !test::Exists(path); waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// A file held open with share mode 0 by hold_file.exe, as a scanner or a running client holds
// it, until Release. Held() tells whether the helper took hold of it.
class HeldFile {
  public:
    HeldFile(const std::string& path, const test::TempDir& dir)
        : ready_(dir.host("held.ready")),
          release_(dir.host("held.release")),
          holder_({WindowsBin("hold_file.exe"), WindowsPath(path), WindowsPath(ready_), WindowsPath(release_)}) {
        WaitUntilExists(ready_);
    }
    bool Held() const { return test::Exists(ready_); }
    void Release() const { test::WriteText(release_, ""); }
    int Wait() { return holder_.Wait(); }

  private:
    std::string ready_;
    std::string release_;
    Background holder_;
};

class WinePatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::vector<uint8_t> game = test::RandomBytes(200000, 1);
        std::vector<uint8_t> newGame = game;
        for (size_t i = 500; i < newGame.size(); i += 9000)
            newGame[i] ^= 0x5A;
        const std::vector<uint8_t> tgaB = test::RandomBytes(3000, 2);
        std::vector<uint8_t> newTgaB = tgaB;
        newTgaB[100] ^= 1;
        const std::vector<uint8_t> tgaA = test::RandomBytes(2000, 3);
        const std::vector<uint8_t> tgaC = test::RandomBytes(1000, 4);

        oldTree_["Orvanta.exe"] = game;
        oldTree_["地图/主城.txt"] = Bytes("主城 1.0.1\r\n");
        oldTree_["obsolete.txt"] = Bytes("goes away");
        oldTree_["data.dat"] = test::BuildArchive({{"tga\\a.tga", tgaA}, {"tga\\b.tga", tgaB}});
        oldTree_["config/current_version.ini"] = Bytes("1.0.1");

        newTree_ = oldTree_;
        newTree_["Orvanta.exe"] = newGame;
        newTree_["地图/主城.txt"] = Bytes("主城 1.0.2, 新的内容\r\n");
        newTree_.erase("obsolete.txt");
        newTree_["新增/说明.txt"] = Bytes("added in 1.0.2");
        newTree_["data.dat"] =
            test::BuildArchive({{"tga\\a.tga", tgaA}, {"tga\\b.tga", newTgaB}, {"tga\\c.tga", tgaC}});
        newTree_["config/current_version.ini"] = Bytes("1.0.2");

        // The expand command unpacks the new archive's members beside it.
        updated_ = newTree_;
        updated_["tga/a.tga"] = tgaA;
        updated_["tga/b.tga"] = newTgaB;
        updated_["tga/c.tga"] = tgaC;

        test::WriteTree(dir_.host("old"), oldTree_);
        test::WriteTree(dir_.host("new"), newTree_);
        const ProgramRun made =
            RunProgram({MKPATCH_PATH, "--old", dir_.host("old"), "--new", dir_.host("new"), "--stub",
                        WindowsBin("patcher.exe"), "-o", dir_.host("out"), "--expand-data"});
        ASSERT_EQ(made.ExitCode(), 0) << made.output;
        patcher_ = dir_.host("out/Orvanta_1.0.1_1.0.2.exe");
        ASSERT_TRUE(test::Exists(patcher_)) << made.output;
        test::WriteTree(Client(), oldTree_);
    }
    void TearDown() override {
        for (const char* view : {"/reg:32", "/reg:64"})
            Wine({"reg", "delete", kRegistryKey, "/f", view});
    }

    std::string Client() const { return dir_.host("client"); }
    // A patcher that mkpatch makes from the Windows stub and two trees, written below dir_ under
    // names that begin with name; empty when mkpatch fails.
    std::string MakePatcher(const Tree& oldTree, const Tree& newTree, const std::string& name) {
        test::WriteTree(dir_.host(name + "-old"), oldTree);
        test::WriteTree(dir_.host(name + "-new"), newTree);
        const ProgramRun made =
            RunProgram({MKPATCH_PATH, "--old", dir_.host(name + "-old"), "--new", dir_.host(name + "-new"),
                        "--stub", WindowsBin("patcher.exe"), "-o", dir_.host(name + "-out")});
        EXPECT_EQ(made.ExitCode(), 0) << made.output;
        return made.ExitCode() == 0 ? dir_.host(name + "-out/Orvanta_1.0.1_1.0.2.exe") : "";
    }
    ProgramRun Install(const std::string& patcher) {
        return Wine({patcher, "--dir=" + WindowsPath(Client()), "--install"});
    }
    static void ExpectTree(const std::string& root, const Tree& expected) {
        const Tree actual = test::ReadTree(root);
        for (const auto& [name, content] : expected) {
            const auto found = actual.find(name);
            ASSERT_NE(found, actual.end()) << "missing " << name;
            EXPECT_TRUE(found->second == content) << "differs: " << name;
        }
        for (const auto& [name, content] : actual)
            EXPECT_EQ(expected.count(name), 1u) << "stray file " << name;
    }

    test::TempDir dir_;
    Tree oldTree_;
    Tree newTree_;
    Tree updated_;
    std::string patcher_;
};

// An unattended run draws no window, so none of the window's DLLs is loaded into it (they are
// loaded at their first use): under Wine, loading and starting them took half of a short run.
TEST_F(WinePatcherTest, AnUnattendedRunLoadsNoneOfTheWindowsDlls) {
    ProgramRun run;
    {
        const ScopedEnvironment trace("WINEDEBUG", std::string("+pid,+loaddll"));
        run = Install(patcher_);
    }
    ASSERT_EQ(run.ExitCode(), 0) << run.output;
    ExpectTree(Client(), updated_);
    // Wine's trace lines start with the process's number; the patcher's process is the one that
    // loaded it.
    std::istringstream lines(run.output);
    std::string line;
    std::string process;
    std::vector<std::string> loaded;
    while (std::getline(lines, line)) {
        if (line.find(":trace:loaddll:") == std::string::npos) continue;
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (process.empty() && lower.find("orvanta_1.0.1_1.0.2.exe") != std::string::npos)
            process = line.substr(0, line.find(':') + 1);
        if (!process.empty() && line.rfind(process, 0) == 0) loaded.push_back(lower);
    }
    const auto loads = [&loaded](const char* dll) {
        return std::any_of(loaded.begin(), loaded.end(),
                           [dll](const std::string& l) { return l.find(dll) != std::string::npos; });
    };
    ASSERT_FALSE(process.empty()) << run.output;
    EXPECT_TRUE(loads("\\kernel32.dll"));  // the trace shows the patcher's loads at all
    for (const char* dll : {"\\user32.dll", "\\gdi32.dll", "\\shell32.dll", "\\ole32.dll"})
        EXPECT_FALSE(loads(dll)) << dll;
}

TEST_F(WinePatcherTest, UpdatesTheClientUnattendedAndLogsIt) {
    const ProgramRun run = Install(patcher_);
    EXPECT_EQ(run.ExitCode(), 0) << run.output;
    ExpectTree(Client(), updated_);

    // The log beside the client's executable, UTF-8 with its mark for Notepad, and the same lines
    // on the standard output that the test redirected.
    const std::string log = Text(Client() + "/Orvanta.patch.log");
    ASSERT_EQ(log.rfind("\xEF\xBB\xBF", 0), 0u) << log;
    EXPECT_NE(run.output.find(log.substr(3)), std::string::npos) << run.output;
    std::string client = WindowsPath(Client());
    std::replace(client.begin(), client.end(), '/', '\\');  // as the check normalised it
    for (const std::string& line : {
             "\r\nPatcher: Orvanta_1.0.1_1.0.2.exe, from version 1.0.1 to 1.0.2, program " +
                 std::string(ORVANTA_VERSION) + "\r\n",
             "\r\nInstall directory: " + client + "\\ (given with --dir)\r\n",
             std::string("\r\nDelete\tobsolete.txt\tok\r\n"),
             std::string("\t地图\\主城.txt\tok\r\n"),
             std::string("\r\nAdd\t新增\\说明.txt\tok\r\n"),
             std::string("\r\nDat\tdata.dat\tok\r\n"),
             std::string("\tconfig\\current_version.ini\tok\r\nExit status: 0 (updated)\r\nWhole time: "),
         })
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST_F(WinePatcherTest, RefusesADamagedPackageAndChangesNothing) {
    const std::vector<uint8_t> whole = test::ReadBytes(patcher_);
    const size_t packageOffset = test::ReadBytes(WindowsBin("patcher.exe")).size();
    ASSERT_LT(packageOffset + 200, whole.size());
    std::vector<uint8_t> badMagic = whole;
    badMagic[packageOffset] ^= 0xFF;
    // The commonest damage of a download: its last bytes never arrived.
    std::vector<uint8_t> cutShort(whole.begin(), whole.end() - 200);
    fs::create_directories(dir_.host("damaged"));
    const std::string copy = dir_.host("damaged/Orvanta_1.0.1_1.0.2.exe");
    for (const std::vector<uint8_t>* damaged : {&badMagic, &cutShort}) {
        test::WriteBytes(copy, *damaged);
        const ProgramRun run = Install(copy);
        EXPECT_EQ(run.ExitCode(), 2) << run.output;
        // The reason, as the window would show it.
        EXPECT_NE(run.output.find("补丁文件已损坏"), std::string::npos) << run.output;
        ExpectTree(Client(), oldTree_);
    }
}

// Before the first write the patcher asks the Restart Manager which programs hold the files it
// replaces, and on Windows it refuses with their names. Wine 8's Restart Manager names none (its
// list is always empty), so here the held file fails alone, as it would on Windows for a holder
// that comes after the question.
TEST_F(WinePatcherTest, AFileHeldOpenFailsAloneAndARerunConverges) {
    HeldFile holder(Client() + "/Orvanta.exe", dir_);
    ASSERT_TRUE(holder.Held()) << "the helper did not take hold of the file";

    const ProgramRun held = Install(patcher_);
    EXPECT_EQ(held.ExitCode(), 1) << held.output;
    const Tree afterFailure = test::ReadTree(Client());
    EXPECT_TRUE(afterFailure.at("Orvanta.exe") == oldTree_["Orvanta.exe"]);
    EXPECT_TRUE(afterFailure.at("config/current_version.ini") == Bytes("1.0.1"));  // held back
    EXPECT_TRUE(afterFailure.at("地图/主城.txt") == newTree_["地图/主城.txt"]);    // the rest went on

    holder.Release();
    EXPECT_EQ(holder.Wait(), 0);
    const std::string failedLog = Text(Client() + "/Orvanta.patch.log");
    EXPECT_NE(failedLog.find("\r\nDiff\tOrvanta.exe\tfailed (error code 3)\r\n"), std::string::npos)
        << failedLog;
    EXPECT_NE(failedLog.find("\tconfig\\current_version.ini\theld back\r\n"), std::string::npos) << failedLog;
    const ProgramRun rerun = Install(patcher_);
    EXPECT_EQ(rerun.ExitCode(), 0) << rerun.output;
    ExpectTree(Client(), updated_);
    // Support finds both runs in the client.
    EXPECT_EQ(Text(Client() + "/Orvanta.patch.log.1"), failedLog);
    EXPECT_NE(Text(Client() + "/Orvanta.patch.log").find("Exit status: 0 (updated)\r\n"), std::string::npos);
}

// A program of the client that runs while the update replaces it (a launcher that started the
// patcher and waits for it) keeps its file loaded: Windows neither replaces nor deletes such a
// file, but renames it. The old file is moved aside, the new one takes its name, and the update
// succeeds; the old one goes once nothing has it loaded (here: when Windows starts next).
TEST_F(WinePatcherTest, ReplacesAProgramThatIsRunning) {
    const std::vector<uint8_t> launcher = test::ReadBytes(WindowsBin("hold_file.exe"));
    std::vector<uint8_t> newLauncher = launcher;
    newLauncher.push_back(0);  // a new version of the program
    Tree oldTree = oldTree_;
    oldTree["launcher.exe"] = launcher;
    Tree newTree = newTree_;
    newTree["launcher.exe"] = newLauncher;
    const std::string patcher = MakePatcher(oldTree, newTree, "running");
    ASSERT_FALSE(patcher.empty());
    test::WriteTree(Client(), oldTree);

    const std::string ready = dir_.host("launcher.ready");
    const std::string release = dir_.host("launcher.release");
    test::WriteText(dir_.host("launcher.holds"), "");
    Background running({WindowsPath(Client() + "/launcher.exe"), WindowsPath(dir_.host("launcher.holds")),
                        WindowsPath(ready), WindowsPath(release)});
    WaitUntilExists(ready);
    ASSERT_TRUE(test::Exists(ready)) << "the launcher did not start";
    const ProgramRun run = Install(patcher);
    test::WriteText(release, "");
    EXPECT_EQ(running.Wait(), 0);
    EXPECT_EQ(run.ExitCode(), 0) << run.output;
    EXPECT_TRUE(test::ReadBytes(Client() + "/launcher.exe") == newLauncher);
    EXPECT_EQ(Text(Client() + "/config/current_version.ini"), "1.0.2");
    // Still loaded when the update ended, the old file waits under the aside name for the next
    // start of Windows.
    EXPECT_TRUE(test::ReadBytes(Client() + "/launcher.exe.orvanta-old") == launcher);
}

// A client copied from a disc carries read-only files (Wine shows a file without write permission
// as read-only, and refuses to delete it or rename over it as Windows does): every one that the
// update patches, replaces, rebuilds or deletes is updated all the same.
TEST_F(WinePatcherTest, UpdatesAClientOfReadOnlyFilesInFull) {
    for (const auto& [name, content] : oldTree_)
        fs::permissions(fs::path(Client()) / name,
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    const ProgramRun run = Install(patcher_);
    EXPECT_EQ(run.ExitCode(), 0) << run.output;
    ExpectTree(Client(), updated_);
}

// A virus scanner holds a file for a moment: the deletion that meets it (the package's first
// entry) is tried again until the file is free, and the update succeeds.
TEST_F(WinePatcherTest, ADeletionWaitsOutAMomentaryHolder) {
    HeldFile holder(Client() + "/obsolete.txt", dir_);
    ASSERT_TRUE(holder.Held()) << "the helper did not take hold of the file";
    // The update has begun once the patcher holds the client's lock; the holder lets go a
    // moment later, well inside the patcher's patience.
    std::thread releaser([&] {
        const std::string lockFile = Client() + "/Orvanta.patching.lock";
        WaitUntilExists(lockFile);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.Release();
    });
    const ProgramRun run = Install(patcher_);
    releaser.join();
    EXPECT_EQ(run.ExitCode(), 0) << run.output;
    EXPECT_EQ(holder.Wait(), 0);
    ExpectTree(Client(), updated_);
}

// Players start the patcher from their downloads folder, where a DLL may lie under the name of a
// system DLL that the patcher uses: the CNG DLL of the digests, or the minidump DLL that the crash
// handler loads at start-up.
TEST_F(WinePatcherTest, NeverLoadsADllLyingBesideIt) {
    const std::string folder = dir_.host("out");
    for (const char* dll : {"bcrypt.dll", "dbghelp.dll"})
        fs::copy_file(WindowsBin(std::string("planted/") + dll), folder + "/" + dll);
    // The control: in this setting a program that loads these DLLs the plain way, from the same
    // folder, does load the planted ones.
    fs::copy_file(WindowsBin("load_dll.exe"), folder + "/load_dll.exe");
    for (const char* dll : {"bcrypt.dll", "dbghelp.dll"}) {
        const ScopedEnvironment prefer = PreferDllsBesideProgram("bcrypt,dbghelp");
        const ProgramRun plain = Wine({folder + "/load_dll.exe", dll});
        EXPECT_EQ(plain.ExitCode(), 0) << dll << ": " << plain.output;
        EXPECT_TRUE(test::Exists(folder + "/planted-dll-loaded"))
            << dll << " beside a plain program was not loaded";
        fs::remove(folder + "/planted-dll-loaded");
    }
    fs::remove(folder + "/load_dll.exe");
    ProgramRun run;
    {
        const ScopedEnvironment prefer = PreferDllsBesideProgram("bcrypt,dbghelp");
        run = Install(patcher_);
    }
    EXPECT_EQ(run.ExitCode(), 0) << run.output;  // the digests came from the system's own CNG
    ExpectTree(Client(), updated_);
    EXPECT_FALSE(test::Exists(folder + "/planted-dll-loaded"));
}

// Two patchers on one client would interleave their work. While one holds the client, a second
// is refused; one that is killed there leaves nothing behind that blocks the next run.
TEST_F(WinePatcherTest, ASecondPatcherIsRefusedAndAKilledOneBlocksNothing) {
    // The first patcher meets a held file at its first entry and keeps trying: it is inside the
    // update, holding the client, when it is frozen there.
    HeldFile holder(Client() + "/obsolete.txt", dir_);
    ASSERT_TRUE(holder.Held()) << "the helper did not take hold of the file";
    Background first({patcher_, "--dir=" + WindowsPath(Client()), "--install"});
    WaitUntilExists(Client() + "/Orvanta.patching.lock");
    first.Signal(SIGSTOP);
    // No ASSERT from here until it is killed: a stopped program never ends by itself.
    EXPECT_TRUE(test::Exists(Client() + "/Orvanta.patching.lock")) << "the first patcher took no lock";

    const ProgramRun second = Install(patcher_);
    EXPECT_EQ(second.ExitCode(), 2) << second.output;

    first.Signal(SIGKILL);
    EXPECT_EQ(first.Wait(), -1);  // killed, not ended
    holder.Release();
    EXPECT_EQ(holder.Wait(), 0);
    const ProgramRun rerun = Install(patcher_);
    EXPECT_EQ(rerun.ExitCode(), 0) << rerun.output;
    ExpectTree(Client(), updated_);  // the lock file is gone too
}

// Links planted in the client, as any user who may write in a game folder can plant them: a
// Unix symbolic link, which Wine shows as a directory (with the reparse point attribute) or as a
// plain file (only its final path tells). No entry works through one; the outside is untouched.
TEST_F(WinePatcherTest, NeverWorksThroughALinkBelowTheClient) {
    const std::string outside = dir_.host("outside");
    fs::create_directories(outside);
    test::WriteText(outside + "/victim.txt", "not the client's");
    fs::copy_file(Client() + "/Orvanta.exe", outside + "/Orvanta.exe");
    const struct {
        std::string link;
        std::string target;
    } links[] = {
        {Client() + "/新增", outside},                            // a folder an Add writes into
        {Client() + "/Orvanta.exe", outside + "/Orvanta.exe"},    // a Diff's file
        {Client() + "/obsolete.txt", outside + "/victim.txt"},    // a Delete's file
    };
    for (const auto& l : links) {
        fs::remove_all(l.link);
        fs::create_symlink(l.target, l.link);
    }
    const Tree outsideBefore = test::ReadTree(outside);

    const ProgramRun linked = Install(patcher_);
    EXPECT_EQ(linked.ExitCode(), 1) << linked.output;
    EXPECT_TRUE(test::ReadBytes(Client() + "/config/current_version.ini") == Bytes("1.0.1"));  // held back
    ExpectTree(outside, outsideBefore);
    for (const auto& l : links)
        EXPECT_TRUE(fs::is_symlink(l.link)) << l.link;

    for (const auto& l : links)
        fs::remove(l.link);
    test::WriteBytes(Client() + "/Orvanta.exe", oldTree_["Orvanta.exe"]);
    const ProgramRun rerun = Install(patcher_);
    EXPECT_EQ(rerun.ExitCode(), 0) << rerun.output;
    ExpectTree(Client(), updated_);
    ExpectTree(outside, outsideBefore);
}

// Hard links planted at the names of the update's scratch files, each to a file outside the client:
// the update makes every file it writes anew, so those names are deleted, never opened, and the
// files outside keep their content.
TEST_F(WinePatcherTest, AScratchNameHardLinkedToAFileOutsideLeavesThatFileAsItWas) {
    const std::string outside = dir_.host("outside");
    fs::create_directories(outside);
    // A patched, a replaced and an added file, the version file, the rebuilt archive, and a file
    // the expand writes.
    const char* scratchNames[] = {
        "Orvanta.exe.orvanta-new",
        "地图/主城.txt.orvanta-new",
        "新增/说明.txt.orvanta-new",
        "config/current_version.ini.orvanta-new",
        "data.dat_tmp",
        "tga/b.tga.orvanta-new",
    };
    int k = 0;
    for (const char* scratch : scratchNames) {
        const std::string victim = outside + "/secret" + std::to_string(k++);
        test::WriteText(victim, "not the client's: " + victim);
        fs::create_directories(fs::path(Client() + "/" + scratch).parent_path());
        fs::create_hard_link(victim, Client() + "/" + scratch);
    }
    const Tree outsideBefore = test::ReadTree(outside);

    const ProgramRun run = Install(patcher_);
    EXPECT_EQ(run.ExitCode(), 0) << run.output;
    ExpectTree(Client(), updated_);
    ExpectTree(outside, outsideBefore);
}

// The version file is read before the update starts. One that is a link (here to a file outside
// that holds the very version the patcher wants) or a named pipe is no version: the folder is
// refused, nothing is read through the link, and the pipe keeps no one waiting.
TEST_F(WinePatcherTest, AVersionFileThatIsALinkOrAPipeIsNoVersion) {
    const std::string versionFile = Client() + "/config/current_version.ini";
    const std::string secret = dir_.host("secret.txt");
    test::WriteText(secret, "1.0.1");
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "a named pipe" : "a link to a file outside");
        fs::remove(versionFile);
        if (pipe)
            ASSERT_EQ(::mkfifo(versionFile.c_str(), 0644), 0);
        else
            fs::create_symlink(secret, versionFile);
        const ProgramRun run = RunProgram({kWine, patcher_, "--dir=" + WindowsPath(Client()), "--install"},
                                          "", std::chrono::seconds(60));
        EXPECT_EQ(run.ExitCode(), 2) << run.output;
        EXPECT_TRUE(test::ReadBytes(secret) == Bytes("1.0.1"));
        fs::remove(versionFile);
        Tree expected = oldTree_;
        expected.erase("config/current_version.ini");
        ExpectTree(Client(), expected);
    }
}

// The lock file is deleted when the patcher lets go of it: a link planted under its name would make
// an elevated patcher delete the file it points to. Such a client is refused, the file kept.
TEST_F(WinePatcherTest, ALinkInPlaceOfTheLockFileIsRefusedAndItsTargetKept) {
    const std::string victim = dir_.host("victim.txt");
    test::WriteText(victim, "not the client's");
    fs::create_symlink(victim, Client() + "/Orvanta.patching.lock");
    const ProgramRun run = Install(patcher_);
    EXPECT_EQ(run.ExitCode(), 2) << run.output;
    EXPECT_TRUE(test::ReadBytes(victim) == Bytes("not the client's"));
    fs::remove(Client() + "/Orvanta.patching.lock");
    ExpectTree(Client(), oldTree_);
}

// A client installed at the root of a drive (here Wine's drive R:, mapped to the client folder for
// the test's length) is updated whole, and its log lies at the root.
TEST_F(WinePatcherTest, UpdatesAClientAtTheRootOfADrive) {
    const char* prefix = std::getenv("WINEPREFIX");
    ASSERT_NE(prefix, nullptr) << "run by make test-windows, which sets WINEPREFIX";
    const fs::path drive = fs::path(prefix) / "dosdevices" / "r:";
    ASSERT_FALSE(fs::exists(fs::symlink_status(drive))) << drive << " is in use";
    fs::create_directory_symlink(Client(), drive);
    const ProgramRun run = Wine({patcher_, "--dir=R:\\", "--install"});
    std::error_code failure;
    fs::remove(drive, failure);
    EXPECT_EQ(run.ExitCode(), 0) << run.output;
    ExpectTree(Client(), updated_);
    EXPECT_NE(
        Text(Client() + "/Orvanta.patch.log").find("\r\nInstall directory: R:\\ (given with --dir)\r\n"),
        std::string::npos);
}

// An elevated patcher does not see the player's mapped network drives: a client on a share is
// reached by its UNC path. Wine takes \\SERVER\SHARE\... from dosdevices/unc/SERVER/SHARE.
TEST_F(WinePatcherTest, UpdatesAClientOnANetworkShareByItsUncPath) {
    const char* prefix = std::getenv("WINEPREFIX");
    ASSERT_NE(prefix, nullptr) << "run by make test-windows, which sets WINEPREFIX";
    const fs::path server = fs::path(prefix) / "dosdevices" / "unc" / "orvanta-server";
    fs::create_directories(server);
    const fs::path share = server / "games";
    ASSERT_FALSE(fs::exists(fs::symlink_status(share))) << share << " is in use";
    fs::create_directory_symlink(dir_.host(""), share);
    const ProgramRun run = Wine({patcher_, "--dir=\\\\orvanta-server\\games\\client", "--install"});
    std::error_code failure;
    fs::remove(share, failure);
    fs::remove(server, failure);
    EXPECT_EQ(run.ExitCode(), 0) << run.output;
    ExpectTree(Client(), updated_);
    EXPECT_NE(Text(Client() + "/Orvanta.patch.log")
                  .find("\r\nInstall directory: \\\\orvanta-server\\games\\client\\ (given with --dir)\r\n"),
              std::string::npos)
        << Text(Client() + "/Orvanta.patch.log");
}

// A client's paths may pass the 260 characters that plain Windows paths hold: here a client
// folder of some 100 characters and entries of some 240 bytes, so that every name the update
// works with, its scratch names too, is longer than 300 characters.
TEST_F(WinePatcherTest, UpdatesFilesWhosePathsPassThreeHundredCharacters) {
    const std::string deep = std::string(90, 'd') + "/" + std::string(90, 'e') + "/" + std::string(40, 'f');
    const std::vector<uint8_t> changed = test::RandomBytes(100000, 7);
    std::vector<uint8_t> newChanged = changed;
    for (size_t i = 300; i < newChanged.size(); i += 7000)
        newChanged[i] ^= 0x33;
    Tree oldTree;
    oldTree["Orvanta.exe"] = Bytes("game");
    oldTree["config/current_version.ini"] = Bytes("1.0.1");
    oldTree[deep + "/changed.bin"] = changed;
    oldTree[deep + "/gone.txt"] = Bytes("goes away");
    Tree newTree = oldTree;
    newTree["config/current_version.ini"] = Bytes("1.0.2");
    newTree[deep + "/changed.bin"] = newChanged;
    newTree.erase(deep + "/gone.txt");
    newTree[deep + "/" + std::string(20, 'g') + "/新的说明.txt"] = Bytes("added in 1.0.2");
    const std::string patcher = MakePatcher(oldTree, newTree, "long");
    ASSERT_FALSE(patcher.empty());
    const std::string client = dir_.host(std::string(60, 'c') + "/" + std::string(30, 'k'));
    test::WriteTree(client, oldTree);
    ASSERT_GT(WindowsPath(client + "/" + deep + "/changed.bin").size(), 300u);

    const ProgramRun run = Wine({patcher, "--dir=" + WindowsPath(client), "--install"});
    EXPECT_EQ(run.ExitCode(), 0) << run.output;
    ExpectTree(client, newTree);
}

// Names that Windows takes for devices (Wine too), or changes, fail as unsafe names: nothing is
// written to a device and no worker waits on one. This prefix's COM1 is a plain file for the
// test's length, so that whatever reached the port would be seen there.
TEST_F(WinePatcherTest, RefusesNamesWindowsTakesForDevicesOrOtherFiles) {
    const char* prefix = std::getenv("WINEPREFIX");
    ASSERT_NE(prefix, nullptr) << "run by make test-windows, which sets WINEPREFIX";
    const fs::path port = fs::path(prefix) / "dosdevices" / "com1";
    std::error_code failure;
    const fs::path portBefore = fs::read_symlink(port, failure);
    const std::string portFile = dir_.host("com1.port");
    test::WriteText(portFile, "");
    fs::remove(port, failure);
    fs::create_symlink(portFile, port);

    std::vector<test::EntrySpec> entries;
    for (const char* name : {"COM1", "com1.txt", "AUX", "data\\lpt1.tga", "CONIN$", "conout$.log", "x. ", "a<b"})
        entries.push_back({Add, name, test::BuildReplacePatch(Bytes("to a device")), {}, test::Md5Of(Bytes("to a device")), {}});
    entries.push_back({Add, "ok.txt", test::BuildReplacePatch(Bytes("fine")), {}, test::Md5Of(Bytes("fine")), {}});
    entries.push_back({Replace, "config\\current_version.ini", test::BuildReplacePatch(Bytes("1.0.2")), {},
                       test::Md5Of(Bytes("1.0.2")), {}});
    const std::string patcher = dir_.host("devices/Orvanta_1.0.1_1.0.2.exe");
    fs::create_directories(dir_.host("devices"));
    test::WritePatcher(WindowsBin("patcher.exe"), test::BuildPackage(entries), patcher);

    const ProgramRun run = Install(patcher);
    fs::remove(port, failure);
    if (!portBefore.empty()) fs::create_symlink(portBefore, port, failure);
    EXPECT_EQ(run.ExitCode(), 1) << run.output;
    EXPECT_TRUE(test::ReadBytes(portFile).empty()) << "bytes reached COM1";
    Tree expected = oldTree_;
    expected["ok.txt"] = Bytes("fine");
    ExpectTree(Client(), expected);  // nothing else was made, under any name; the version held back
}

// A player's downloads folder may be named with characters that have no code page 936 form. The
// patcher needs only its own file name (the versions) and content (the package).
TEST_F(WinePatcherTest, WorksFromAFolderNamedOutsideCodePage936) {
    const std::string folder = dir_.host("Jörg/Downloads");  // no code page 936 form for 'ö'
    fs::create_directories(folder);
    const std::string copy = folder + "/Orvanta_1.0.1_1.0.2.exe";
    fs::copy_file(patcher_, copy);
    const ProgramRun run = Install(copy);
    EXPECT_EQ(run.ExitCode(), 0) << run.output;
    ExpectTree(Client(), updated_);
}

// What a terminal shows of a console program's output under Wine, without the control sequences
// with which Wine's console draws it (ESC [ ... and a final letter).
std::string ShownText(const std::string& output) {
    std::string shown;
    for (size_t i = 0; i < output.size(); ++i) {
        if (output[i] == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
            i += 2;
            while (i < output.size() && !std::isalpha(static_cast<unsigned char>(output[i])))
                ++i;
            continue;
        }
        shown += output[i];
    }
    return shown;
}

// Runs a Wine program on a terminal of its own, where Wine gives it a console (script(1) lends the
// terminal), and gives what the terminal shows.
//
// Once in a loaded CI run mkpatch.exe ended with status 1 and the terminal showed nothing at all,
// although it prints on every path, failures included: the program never got its console. That
// run is asked once more, and said so; a program that fails with output, or fails twice, fails.
ProgramRun OnConsole(const std::vector<std::string>& wineArguments) {
    std::string command = kWine;
    for (const std::string& argument : wineArguments)
        command += " '" + argument + "'";
    const auto runOnce = [&command] {
        ProgramRun run =
            RunProgram({"/usr/bin/script", "--quiet", "--return", "--command", command, "/dev/null"});
        run.output = ShownText(run.output);
        return run;
    };
    ProgramRun run = runOnce();
    if (run.ExitCode() != 0 && run.output.empty()) {
        std::fprintf(stderr, "Wine ended with status %d and showed nothing; running it again: %s\n",
                     run.ExitCode(), command.c_str());
        run = runOnce();
    }
    return run;
}

// The display languages players run: Simplified Chinese, English, Traditional Chinese and Japanese,
// each with the OEM code page Wine gives it (`chcp` shows it). Wine takes the system's code pages
// and the character set of the host's file names from the locale.
struct DisplayLanguage {
    const char* locale;
    const char* oemCodePage;
};
const DisplayLanguage kDisplayLanguages[] = {
    {"zh_CN.UTF-8", "936"},
    {"en_US.UTF-8", "437"},
    {"zh_TW.UTF-8", "950"},
    {"ja_JP.UTF-8", "932"},
};

// Runs Wine programs in a display language for the life of the object, once it has shown that
// Wine really runs in it: a locale the host has not generated falls back to ASCII, where Wine can
// name no file with a Chinese name at all.
class InDisplayLanguage {
  public:
    explicit InDisplayLanguage(const DisplayLanguage& language)
        : lang_("LANG", std::string(language.locale)), all_("LC_ALL", std::nullopt) {
        const locale_t generated = newlocale(LC_ALL_MASK, language.locale, nullptr);
        if (generated != nullptr) freelocale(generated);
        EXPECT_NE(generated, nullptr)
            << language.locale << " is not generated here (make windows-deps does it)";
        // Without a console chcp says 0. Under load the console's output was seen empty once (in
        // about a dozen runs), so an empty answer is asked again; a wrong one is not.
        ProgramRun chcp = OnConsole({"cmd", "/c", "chcp"});
        for (int again = 0; again < 2 && chcp.output.find_first_of("0123456789") == std::string::npos;
             ++again)
            chcp = OnConsole({"cmd", "/c", "chcp"});
        EXPECT_NE(chcp.output.find(language.oemCodePage), std::string::npos)
            << "Wine did not take " << language.locale << ": " << chcp.output;
        ready_ = generated != nullptr && chcp.output.find(language.oemCodePage) != std::string::npos;
    }
    bool ready() const { return ready_; }

  private:
    ScopedEnvironment lang_;
    ScopedEnvironment all_;
    bool ready_ = false;
};

// Every method on files and folders with Chinese names: existing folders (patched, replaced,
// deleted), new folders made for added files, archive members in new folders rebuilt and unpacked
// by both expand commands. The patcher names its files in code page 936 and reaches them through
// the wide file APIs, so the system's own code page must make no difference.
TEST_F(WinePatcherTest, UpdatesChineseNamedFilesAndFoldersInEveryDisplayLanguage) {
    Tree oldTree;
    oldTree["Orvanta.exe"] = test::RandomBytes(120000, 11);
    oldTree["config/current_version.ini"] = Bytes("1.0.1");
    oldTree["地图/主城.txt"] = Bytes("主城 1.0.1\r\n");
    oldTree["地图/荒原/地形.bin"] = test::RandomBytes(150000, 12);
    oldTree["地图/旧的.txt"] = Bytes("goes away");
    const std::vector<uint8_t> icon = test::RandomBytes(3000, 13);
    const std::vector<uint8_t> picture = test::RandomBytes(1500, 14);
    const std::vector<uint8_t> model = test::RandomBytes(4000, 15);
    const std::vector<uint8_t> newModel = test::RandomBytes(900, 16);
    oldTree["data.dat"] = test::BuildArchive({{"tga\\a.tga", icon}});
    oldTree["obj.dat"] = test::BuildArchive({{Gbk("obj\\模型.obj"), model}});

    Tree newTree = oldTree;
    newTree["config/current_version.ini"] = Bytes("1.0.2");
    newTree["地图/主城.txt"] = Bytes("主城 1.0.2, 新的内容\r\n");
    for (size_t i = 700; i < newTree["地图/荒原/地形.bin"].size(); i += 5000)
        newTree["地图/荒原/地形.bin"][i] ^= 0x21;
    newTree.erase("地图/旧的.txt");
    newTree["中文目录/新文件.txt"] = Bytes("added in 1.0.2");
    newTree["中文目录/子目录/深.txt"] = Bytes("two new folders");
    newTree["data.dat"] = test::BuildArchive({{"tga\\a.tga", icon}, {Gbk("tga\\新\\图.tga"), picture}});
    newTree["obj.dat"] =
        test::BuildArchive({{Gbk("obj\\模型.obj"), model}, {Gbk("obj\\子\\b.obj"), newModel}});
    Tree updated = newTree;  // with what the expand commands unpack
    updated["tga/a.tga"] = icon;
    updated["tga/新/图.tga"] = picture;
    updated["obj/模型.obj"] = model;
    updated["obj/子/b.obj"] = newModel;

    const std::string release = dir_.host("发布");
    test::WriteTree(release + "/old", oldTree);
    test::WriteTree(release + "/new", newTree);
    const ProgramRun made =
        RunProgram({MKPATCH_PATH, "--old", release + "/old", "--new", release + "/new", "--stub",
                    WindowsBin("patcher.exe"), "-o", release + "/out", "--expand-data", "--expand-obj",
                    "--summary", release + "/summary.json"});
    ASSERT_EQ(made.ExitCode(), 0) << made.output;
    const std::vector<uint8_t> summaryBytes = test::ReadBytes(release + "/summary.json");
    const std::string summary(summaryBytes.begin(), summaryBytes.end());
    for (const char* method : {"\"Diff\"", "\"Replace\"", "\"Add\"", "\"Delete\"", "\"Dat\""})
        EXPECT_NE(summary.find(method), std::string::npos)
            << "no entry of method " << method << ": " << summary;
    const std::string patcher = release + "/out/Orvanta_1.0.1_1.0.2.exe";

    for (const DisplayLanguage& language : kDisplayLanguages) {
        SCOPED_TRACE(language.locale);
        const InDisplayLanguage inLanguage(language);
        if (!inLanguage.ready()) continue;
        const std::string client = dir_.host(std::string("client-") + language.locale);
        test::WriteTree(client, oldTree);
        const ProgramRun run = Wine({patcher, "--dir=" + WindowsPath(client), "--install"});
        EXPECT_EQ(run.ExitCode(), 0) << run.output;
        ExpectTree(client, updated);  // no scratch file left beside them either
    }
}

// mkpatch.exe makes the same patcher whatever the build machine's display language, and a
// console shows the names it prints as they are (a console shows bytes in its own code page).
TEST_F(WinePatcherTest, MkpatchExeIsTheSameInEveryDisplayLanguage) {
    const std::string release = dir_.host("发布");
    test::WriteTree(release + "/old", oldTree_);
    test::WriteTree(release + "/new", newTree_);
    for (const DisplayLanguage& language : kDisplayLanguages) {
        SCOPED_TRACE(language.locale);
        const InDisplayLanguage inLanguage(language);
        if (!inLanguage.ready()) continue;
        const std::string out = release + "/out-" + language.locale;
        const ProgramRun made =
            OnConsole({WindowsBin("mkpatch.exe"), "--old", WindowsPath(release + "/old"), "--new",
                       WindowsPath(release + "/new"), "-o", WindowsPath(out), "--expand-data"});
        EXPECT_EQ(made.ExitCode(), 0) << made.output;
        EXPECT_TRUE(test::ReadBytes(out + "/Orvanta_1.0.1_1.0.2.exe") == test::ReadBytes(patcher_))
            << "the patchers differ";
        EXPECT_NE(made.output.find("新增\\说明.txt"), std::string::npos) << made.output;
    }
}

// Publishers sign the patcher as the last step; the signature goes behind the package. A signed
// patcher must update as the unsigned one does, and a change to the package after signing must
// break the signature. The certificate is a throwaway one made here.
TEST_F(WinePatcherTest, ASignedPatcherUpdatesAndATamperedOneFailsVerification) {
    const std::string key = dir_.host("publisher.key");
    const std::string certificate = dir_.host("publisher.pem");
    const ProgramRun made = RunProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                        "-keyout", key, "-out", certificate, "-days", "2", "-subj",
                                        "/CN=Halvorn Studio Test Publisher"});
    ASSERT_EQ(made.ExitCode(), 0) << made.output;
    fs::create_directories(dir_.host("signed"));
    const std::string signedPatcher = dir_.host("signed/Orvanta_1.0.1_1.0.2.exe");
    const ProgramRun sign = RunProgram({"/usr/bin/osslsigncode", "sign", "-certs", certificate, "-key", key, "-n",
                                        "Orvanta", "-in", patcher_, "-out", signedPatcher});
    ASSERT_EQ(sign.ExitCode(), 0) << sign.output;
    const std::vector<uint8_t> unsignedBytes = test::ReadBytes(patcher_);
    const std::vector<uint8_t> signedBytes = test::ReadBytes(signedPatcher);
    ASSERT_GT(signedBytes.size(), unsignedBytes.size());  // the signature lies behind the package
    auto verify = [&](const std::string& file) {
        return RunProgram({"/usr/bin/osslsigncode", "verify", "-CAfile", certificate, "-in", file});
    };
    const ProgramRun verified = verify(signedPatcher);
    EXPECT_EQ(verified.ExitCode(), 0) << verified.output;

    const ProgramRun run = Install(signedPatcher);
    EXPECT_EQ(run.ExitCode(), 0) << run.output;
    ExpectTree(Client(), updated_);

    // One byte of the package's last payload, the one closest to the signature, changed.
    std::vector<uint8_t> tampered = signedBytes;
    tampered[unsignedBytes.size() - 1] ^= 0x01;
    fs::create_directories(dir_.host("tampered"));
    const std::string tamperedPatcher = dir_.host("tampered/Orvanta_1.0.1_1.0.2.exe");
    test::WriteBytes(tamperedPatcher, tampered);
    const ProgramRun caught = verify(tamperedPatcher);
    EXPECT_NE(caught.ExitCode(), 0) << caught.output;
}

// mkpatch.exe on a Windows build machine makes, from the same trees and stub, the very bytes the
// POSIX mkpatch makes, finds patcher.exe beside itself, verifies the new patcher by running it,
// and names a file whose name has no code page 936 form. The trees lie below a folder with a
// Chinese name, reached through the wide file APIs.
TEST_F(WinePatcherTest, MkpatchExeMakesTheSamePatcherAsThePosixOne) {
    const std::string release = dir_.host("发布");
    test::WriteTree(release + "/old", oldTree_);
    test::WriteTree(release + "/new", newTree_);
    const ProgramRun made = Wine({WindowsBin("mkpatch.exe"), "--old", WindowsPath(release + "/old"), "--new",
                                  WindowsPath(release + "/new"), "-o", WindowsPath(release + "/out"),
                                  "--expand-data", "--verify"});
    ASSERT_EQ(made.ExitCode(), 0) << made.output;
    EXPECT_NE(made.output.find("verified: "), std::string::npos) << made.output;
    const std::vector<uint8_t> madeOnWindows = test::ReadBytes(release + "/out/Orvanta_1.0.1_1.0.2.exe");
    EXPECT_FALSE(madeOnWindows.empty());
    EXPECT_TRUE(madeOnWindows == test::ReadBytes(patcher_)) << "the patchers differ";

    test::WriteText(release + "/new/Jörg.txt", "no code page 936 form for 'ö'");
    const ProgramRun refused = Wine({WindowsBin("mkpatch.exe"), "--old", WindowsPath(release + "/old"), "--new",
                                     WindowsPath(release + "/new"), "-o", WindowsPath(release + "/refused")});
    EXPECT_EQ(refused.ExitCode(), 1) << refused.output;
    EXPECT_NE(refused.output.find("no GBK form"), std::string::npos) << refused.output;
    EXPECT_NE(refused.output.find("Jörg.txt"), std::string::npos) << refused.output;
    EXPECT_FALSE(test::Exists(release + "/refused/Orvanta_1.0.1_1.0.2.exe"));
}

// A 32-bit installer records the client under the 32-bit view of the registry; the patcher is
// a 64-bit program and looks there first, then in its own view.
TEST_F(WinePatcherTest, TakesTheRegisteredDirectoryThe32BitViewFirst) {
    const std::string viewDir64 = dir_.host("view64");
    const std::string viewDir32 = dir_.host("view32");
    test::WriteTree(viewDir64, oldTree_);
    test::WriteTree(viewDir32, oldTree_);
    fs::create_directories(dir_.host("elsewhere/work"));  // its parent holds no client
    auto registerPath = [](const std::string& dir, const char* view) {
        const ProgramRun run = Wine({"reg", "add", kRegistryKey, "/v", "InstallPath", "/t", "REG_SZ", "/d",
                                     WindowsPath(dir), "/f", view});
        ASSERT_EQ(run.ExitCode(), 0) << run.output;
    };
    auto installFromRegistry = [&]() {
        return Wine({patcher_, "--install"}, dir_.host("elsewhere/work")).ExitCode();
    };

    registerPath(viewDir64, "/reg:64");
    EXPECT_EQ(installFromRegistry(), 0);
    ExpectTree(viewDir64, updated_);
    ExpectTree(viewDir32, oldTree_);

    registerPath(viewDir32, "/reg:32");
    EXPECT_EQ(installFromRegistry(), 0);
    ExpectTree(viewDir32, updated_);
}

// What the tests read from a minidump: the header, the stream directory, and from the
// exception stream the faulting thread, the exception code and the faulting address.
struct MinidumpFacts {
    bool valid = false;  // the signature "MDMP" and a directory inside the file
    bool hasException = false;
    bool hasFullMemory = false;  // the list of all memory ranges that only a full-memory dump has
    uint32_t threadId = 0;
    uint32_t exceptionCode = 0;
    uint64_t exceptionAddress = 0;
};

MinidumpFacts ReadMinidump(const std::vector<uint8_t>& dump) {
    auto read = [&dump](size_t offset, size_t size, uint64_t& value) {
        value = 0;
        if (offset > dump.size() || size > dump.size() - offset) return false;
        for (size_t i = size; i-- > 0;)
            value = value << 8 | dump[offset + i];
        return true;
    };
    constexpr uint32_t kExceptionStream = 6;
    constexpr uint32_t kMemory64ListStream = 9;
    MinidumpFacts facts;
    uint64_t signature, streams, directory;
    if (!read(0, 4, signature) || signature != 0x504D444D || !read(8, 4, streams) || !read(12, 4, directory))
        return facts;
    for (uint64_t i = 0; i < streams; ++i) {
        uint64_t type, location;
        if (!read(directory + 12 * i, 4, type) || !read(directory + 12 * i + 8, 4, location)) return facts;
        if (type == kMemory64ListStream) facts.hasFullMemory = true;
        uint64_t thread, code, address;
        // MINIDUMP_EXCEPTION_STREAM: thread id, alignment, then the exception record: code, flags,
        // the nested record, the address.
        if (type == kExceptionStream && read(location, 4, thread) && read(location + 8, 4, code) &&
            read(location + 24, 8, address)) {
            facts.hasException = true;
            facts.threadId = static_cast<uint32_t>(thread);
            facts.exceptionCode = static_cast<uint32_t>(code);
            facts.exceptionAddress = address;
        }
    }
    facts.valid = true;
    return facts;
}

std::vector<std::string> DumpFilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".dmp") names.push_back(entry.path().filename().string());
    return names;
}

std::string LocalMinute(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d-%H-%M", &local);
    return text;
}

// Far below the 200 seconds that a faulting thread waits for its dump: a run that takes longer
// has waited for a thread that will never finish.
constexpr std::time_t kCrashBoundSeconds = 60;

// The crash handler of the Windows patcher, through a probe that starts as the patcher does and
// then faults on purpose. The dump goes beside the program, never into the working directory.
class WineCrashTest : public ::testing::Test {
  protected:
    struct Crash {
        ProgramRun run;
        std::time_t started = 0, ended = 0;
    };
    // Runs probe from folder (copied there when it lies elsewhere), in a working directory of its
    // own that must stay without a dump. A probe that still runs after the bound is killed.
    Crash RunProbe(const std::string& probe, std::vector<std::string> arguments, const std::string& folder) {
        fs::create_directories(folder);
        const std::string work = folder + "-work";
        fs::create_directories(work);
        std::string own = probe;
        if (fs::path(probe).parent_path() != fs::path(folder)) {
            own = folder + "/" + fs::path(probe).filename().string();
            fs::copy_file(probe, own, fs::copy_options::overwrite_existing);
        }
        arguments.insert(arguments.begin(), own);
        Crash crash;
        crash.started = std::time(nullptr);
        crash.run = Wine(arguments, work, std::chrono::seconds(kCrashBoundSeconds));
        crash.ended = std::time(nullptr);
        EXPECT_TRUE(DumpFilesIn(work).empty()) << "a dump in the working directory";
        return crash;
    }
    // Exactly one dump, named as the handler names it: a minidump of the fault that the probe
    // announced, with all memory or the stacks alone.
    static void ExpectOneDumpOf(const Crash& crash, const std::string& folder, uint32_t exceptionCode,
                                bool fullMemory) {
        const std::vector<std::string> dumps = DumpFilesIn(folder);
        ASSERT_EQ(dumps.size(), 1u) << crash.run.output;
        const MinidumpFacts facts = ReadMinidump(test::ReadBytes(folder + "/" + dumps[0]));
        ASSERT_TRUE(facts.valid) << dumps[0];
        ASSERT_TRUE(facts.hasException);
        EXPECT_EQ(facts.hasFullMemory, fullMemory);
        EXPECT_EQ(facts.exceptionCode, exceptionCode);

        char address[20];
        std::snprintf(address, sizeof address, "%llx",
                      static_cast<unsigned long long>(facts.exceptionAddress));
        const std::string named = std::string("crash_probeVER0.873.12211-") + address;
        EXPECT_TRUE(dumps[0] == named + LocalMinute(crash.started) + ".dmp" ||
                    dumps[0] == named + LocalMinute(crash.ended) + ".dmp")
            << dumps[0];

        const std::string announced = "faulting thread " + std::to_string(facts.threadId);
        const size_t at = crash.run.output.find(announced);
        EXPECT_TRUE(at != std::string::npos &&
                    !std::isdigit(static_cast<unsigned char>(crash.run.output[at + announced.size()])))
            << crash.run.output << "dumped thread " << facts.threadId;
    }

    test::TempDir dir_;
};

constexpr uint32_t kAccessViolation = 0xC0000005;
constexpr uint32_t kStackOverflow = 0xC00000FD;
constexpr uint32_t kFatalAppExit = 0x40000015;  // std::terminate: the program ended itself
// Wine hands the host the low byte of a Windows exit status.
constexpr int HostStatus(uint32_t exceptionCode) {
    return static_cast<int>(exceptionCode & 0xFF);
}

TEST_F(WineCrashTest, WritesOneDumpPerFaultAndEndsWithTheFaultsStatus) {
    struct Case {
        const char* mode;
        bool allMemory;  // the patcher's own dump, or the stacks alone, which Wine writes far sooner
        uint32_t code;
    } cases[] = {
        {"main", true, kAccessViolation},  // a filter registered after the handler is never called
        {"thread", false, kAccessViolation},
        {"overflow", false, kStackOverflow},       // no stack left on the faulting thread
        {"kernelbase", false, kAccessViolation},   // nor one registered through kernelbase itself
        {"two-threads", false, kAccessViolation},  // two faults at once: one dump, never a hang
        // A thread started as the patcher starts its threads: an exception nobody catches there
        // is dumped, never the run-time's "abnormal program termination" box; an overflow of its
        // stack leaves the handler the stack it set aside.
        {"terminate-thread", false, kFatalAppExit},
        {"thread-overflow", false, kStackOverflow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string folder = dir_.host(c.mode);
        std::vector<std::string> arguments{c.mode};
        if (!c.allMemory) arguments.push_back("stacks");
        const Crash crash = RunProbe(WindowsBin("crash_probe.exe"), arguments, folder);
        EXPECT_EQ(crash.run.ExitCode(), HostStatus(c.code)) << crash.run.output;
        ExpectOneDumpOf(crash, folder, c.code, c.allMemory);
        EXPECT_LT(crash.ended - crash.started, kCrashBoundSeconds);
    }
}

// The dump thread faults inside the minidump service: the process ends at once with the first
// fault's status, without waiting out the faulting thread's 200 seconds and without a "DUMP DIR"
// box (the file that the dead thread holds open would block a second dump of that name). Without
// a display a box would not wait for anyone, so only the time tells.
TEST_F(WineCrashTest, AFaultInsideTheDumpEndsTheProcessAtOnce) {
    const std::string folder = dir_.host("in-dump");
    Crash crash;
    {
        const ScopedEnvironment noDisplay("DISPLAY", std::nullopt);
        crash = RunProbe(WindowsBin("crash_probe.exe"), {"in-dump", "stacks"}, folder);
    }
    EXPECT_EQ(crash.run.ExitCode(), HostStatus(kAccessViolation)) << crash.run.output;
    EXPECT_LT(crash.ended - crash.started, kCrashBoundSeconds);
    EXPECT_EQ(DumpFilesIn(folder).size(), 1u);  // begun by the dump thread, not written twice
}

// A dump that never finishes (the probe's minidump service waits forever, as one stuck on a lock
// would; its wait is two seconds instead of 200) does not keep the process: the faulting thread
// ends it when its wait runs out, with the fault's status, and begins no second dump, which would
// be stuck in the same way.
TEST_F(WineCrashTest, AStalledDumpEndsTheProcessWhenTheWaitRunsOut) {
    const std::string folder = dir_.host("stalled");
    const Crash crash = RunProbe(WindowsBin("crash_probe.exe"), {"stalled-dump", "stacks"}, folder);
    EXPECT_EQ(crash.run.ExitCode(), HostStatus(kAccessViolation)) << crash.run.output;
    EXPECT_LT(crash.ended - crash.started, kCrashBoundSeconds);
    const std::vector<std::string> dumps = DumpFilesIn(folder);
    ASSERT_EQ(dumps.size(), 1u);  // the one begun, cut short
    EXPECT_EQ(fs::file_size(folder + "/" + dumps[0]), 0u);
}

// The minidump DLL is not a known DLL: one lying beside the program must not be the one that
// writes the dump.
TEST_F(WineCrashTest, WritesTheDumpWithTheSystemsMinidumpDllNotOneBesideIt) {
    const std::string folder = dir_.host("downloads");
    fs::create_directories(folder);
    fs::copy_file(WindowsBin("crash_probe.exe"), folder + "/crash_probe.exe");
    fs::copy_file(WindowsBin("planted/dbghelp.dll"), folder + "/dbghelp.dll");
    Crash crash;
    {
        const ScopedEnvironment prefer = PreferDllsBesideProgram("dbghelp");
        crash = RunProbe(folder + "/crash_probe.exe", {"thread", "stacks"}, folder);
    }
    EXPECT_EQ(crash.run.ExitCode(), HostStatus(kAccessViolation)) << crash.run.output;
    ExpectOneDumpOf(crash, folder, kAccessViolation, false);
    EXPECT_FALSE(test::Exists(folder + "/planted-dll-loaded"));
}

// A dump file that cannot be created (here: its name is too long for the system, beside the
// program and in the temporary folder alike) gets "DUMP DIR": the window's run shows it in a box,
// a run without a window (the probe, like an unattended run) writes it to standard error, where a
// box would wait for nobody. The run ends without a dump and with the fault's status.
TEST_F(WineCrashTest, EndsWithTheFaultsStatusWhenTheDumpFileCannotBeCreated) {
    const std::string folder = dir_.host("long");
    fs::create_directories(folder);
    const std::string probe = folder + "/" + std::string(230, 'x') + ".exe";
    fs::copy_file(WindowsBin("crash_probe.exe"), probe);
    Crash crash;
    {
        const ScopedEnvironment noDisplay("DISPLAY", std::nullopt);
        crash = RunProbe(probe, {"thread", "stacks"}, folder);
    }
    EXPECT_EQ(crash.run.ExitCode(), HostStatus(kAccessViolation)) << crash.run.output;
    EXPECT_TRUE(DumpFilesIn(folder).empty());
    EXPECT_NE(crash.run.output.find("DUMP DIR"), std::string::npos) << crash.run.output;
}

}  // namespace
}  // namespace orv
