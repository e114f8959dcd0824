// The Windows patcher end to end under Wine: made by mkpatch from the Windows stub and run
// unattended on a copy of a client, as an administrator's silent update runs it. Run by
// `make test-windows`, which sets ORVANTA_WINDOWS_BIN (the Windows build's programs) and
// WINEPREFIX (the build's own Wine prefix).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/ArchiveWriter.h"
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
std::string WindowsPath(const std::string& hostPath) {
    return "Z:" + hostPath;
}

std::string WindowsBin(const std::string& program) {
    const char* bin = std::getenv("ORVANTA_WINDOWS_BIN");
    return std::string(bin != nullptr ? bin : "build-win/bin") + "/" + program;
}

ProgramRun Wine(std::vector<std::string> arguments, const std::string& workDir = "") {
    arguments.insert(arguments.begin(), kWine);
    return RunProgram(arguments, workDir);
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

TEST_F(WinePatcherTest, UpdatesTheClientUnattended) {
    const ProgramRun run = Install(patcher_);
    EXPECT_EQ(run.ExitCode(), 0) << run.output;
    ExpectTree(Client(), updated_);
}

TEST_F(WinePatcherTest, RefusesADamagedPackageAndChangesNothing) {
    std::vector<uint8_t> damaged = test::ReadBytes(patcher_);
    const size_t packageOffset = test::ReadBytes(WindowsBin("patcher.exe")).size();
    ASSERT_LT(packageOffset, damaged.size());
    damaged[packageOffset] ^= 0xFF;  // the header's magic
    const std::string copy = dir_.host("damaged/Orvanta_1.0.1_1.0.2.exe");
    fs::create_directories(dir_.host("damaged"));
    test::WriteBytes(copy, damaged);

    const ProgramRun run = Install(copy);
    EXPECT_EQ(run.ExitCode(), 2) << run.output;
    ExpectTree(Client(), oldTree_);
}

TEST_F(WinePatcherTest, AFileHeldOpenFailsAloneAndARerunConverges) {
    const std::string ready = dir_.host("held.ready");
    const std::string release = dir_.host("held.release");
    Background holder({WindowsBin("hold_file.exe"), WindowsPath(Client() + "/Orvanta.exe"),
                       WindowsPath(ready), WindowsPath(release)});
    for (int waited = 0; waited < 60000 && !test::Exists(ready); waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(test::Exists(ready)) << "the helper did not take hold of the file";

    const ProgramRun held = Install(patcher_);
    EXPECT_EQ(held.ExitCode(), 1) << held.output;
    const Tree afterFailure = test::ReadTree(Client());
    EXPECT_TRUE(afterFailure.at("Orvanta.exe") == oldTree_["Orvanta.exe"]);
    EXPECT_TRUE(afterFailure.at("config/current_version.ini") == Bytes("1.0.1"));  // held back
    EXPECT_TRUE(afterFailure.at("地图/主城.txt") == newTree_["地图/主城.txt"]);    // the rest went on

    test::WriteText(release, "");
    EXPECT_EQ(holder.Wait(), 0);
    const ProgramRun rerun = Install(patcher_);
    EXPECT_EQ(rerun.ExitCode(), 0) << rerun.output;
    ExpectTree(Client(), updated_);
}

// A virus scanner holds a file for a moment: the deletion that meets it (the package's first
// entry) is tried again until the file is free, and the update succeeds.
TEST_F(WinePatcherTest, ADeletionWaitsOutAMomentaryHolder) {
    const std::string ready = dir_.host("held.ready");
    const std::string release = dir_.host("held.release");
    Background holder({WindowsBin("hold_file.exe"), WindowsPath(Client() + "/obsolete.txt"),
                       WindowsPath(ready), WindowsPath(release)});
    for (int waited = 0; waited < 60000 && !test::Exists(ready); waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(test::Exists(ready)) << "the helper did not take hold of the file";
    // The update has begun once the patcher holds the client's lock; the holder lets go a
    // moment later, well inside the patcher's patience.
    std::thread releaser([&] {
        const std::string lockFile = Client() + "/Orvanta.patching.lock";
        for (int waited = 0; waited < 60000 && !test::Exists(lockFile); waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        test::WriteText(release, "");
    });
    const ProgramRun run = Install(patcher_);
    releaser.join();
    EXPECT_EQ(run.ExitCode(), 0) << run.output;
    EXPECT_EQ(holder.Wait(), 0);
    ExpectTree(Client(), updated_);
}

// Players start the patcher from their downloads folder, where a DLL may lie under the name of a
// system DLL that the patcher uses. Wine itself prefers its own DLLs; told to prefer one found
// beside the program, as Windows does for a DLL that is not a known DLL, it shows whether the
// patcher ever looks there.
TEST_F(WinePatcherTest, NeverLoadsADllLyingBesideIt) {
    const std::string folder = dir_.host("out");
    fs::copy_file(WindowsBin("planted/bcrypt.dll"), folder + "/bcrypt.dll");
    const char* previous = std::getenv("WINEDLLOVERRIDES");
    const std::string saved = previous != nullptr ? previous : "";
    setenv("WINEDLLOVERRIDES", (saved.empty() ? "" : saved + ";").append("bcrypt=n,b").c_str(), 1);
    const ProgramRun run = Install(patcher_);
    setenv("WINEDLLOVERRIDES", saved.c_str(), 1);
    EXPECT_EQ(run.ExitCode(), 0) << run.output;  // the digests came from the system's own CNG
    ExpectTree(Client(), updated_);
    EXPECT_FALSE(test::Exists(folder + "/planted-dll-loaded"));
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

}  // namespace
}  // namespace orv
