#include "app/CrashDump.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

TEST(CrashDump, NamesTheDumpAfterProgramTagAddressAndTime) {
    EXPECT_EQ(MakeVersionTag(), "VER0.873.12211");
    EXPECT_EQ(ProgramNameOf("D:\\patch\\Orvanta_1.0.1_1.0.2.exe"), "Orvanta_1.0.1_1.0.2");
    EXPECT_EQ(ProgramNameOf("\\opt\\x\\patcher"), "patcher");
    std::tm time{};
    time.tm_year = 2013 - 1900;
    time.tm_mon = 2;
    time.tm_mday = 5;
    time.tm_hour = 14;
    time.tm_min = 7;
    char name[260];
    const std::string prefix = std::string(DumpDirectory) + "Orvanta_1.0.1_1.0.2" + MakeVersionTag();
    ASSERT_TRUE(FormatDumpFileName(name, sizeof name, prefix.c_str(), 0x1a2b3c, time));
    EXPECT_STREQ(name, "Orvanta_1.0.1_1.0.2VER0.873.12211-1a2b3c2013-03-05-14-07.dmp");
    EXPECT_FALSE(FormatDumpFileName(name, 20, prefix.c_str(), 0x1a2b3c, time));
    // Beside the program, whatever the working directory.
    EXPECT_EQ(DumpFolderOf("D:\\patch\\Orvanta_1.0.1_1.0.2.exe"), "D:\\patch\\");
    EXPECT_EQ(DumpNamePrefix(DumpFolderOf("D:\\patch\\Orvanta_1.0.1_1.0.2.exe"),
                             "D:\\patch\\Orvanta_1.0.1_1.0.2.exe"),
              "D:\\patch\\Orvanta_1.0.1_1.0.2VER0.873.12211");
    EXPECT_EQ(DumpFolderOf("patcher"), "");
}

// The probe copied into ownFolder and run there from workDir: its dumps belong beside it.
test::ProgramRun RunProbe(const std::string& mode, const std::string& ownFolder, const std::string& workDir) {
    fs::create_directories(ownFolder);
    fs::create_directories(workDir);
    const std::string probe = ownFolder + "/crash_probe";
    if (!fs::exists(probe)) fs::copy_file(CRASH_PROBE_PATH, probe);
    return test::RunProgram({probe, mode}, workDir);
}

// "crash_probe" + build tag + "-" + hex address + "YYYY-MM-DD-HH-MM.dmp".
bool IsDumpName(const std::string& name) {
    const std::string head = "crash_probeVER0.873.12211-";
    const std::string tail = ".dmp";
    const size_t timeLength = 16;
    if (name.size() <= head.size() + timeLength + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string address =
        name.substr(head.size(), name.size() - head.size() - timeLength - tail.size());
    const std::string time = name.substr(name.size() - tail.size() - timeLength, timeLength);
    for (char c : address)
        if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c)))
            return false;
    for (size_t i = 0; i < time.size(); ++i) {
        const bool dash = i == 4 || i == 7 || i == 10 || i == 13;
        if (dash ? time[i] != '-' : !std::isdigit(static_cast<unsigned char>(time[i]))) return false;
    }
    return true;
}

std::vector<std::string> DumpFiles(const std::string& dir) {
    std::vector<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename() != "crash_probe") names.push_back(entry.path().filename().string());
    return names;
}

// What gdb answers to the command on the probe's dump.
std::string AskGdb(const std::string& probe, const std::string& core, const std::string& gdbCommand) {
    const std::string command =
        std::string("gdb -batch -nx -ex '") + gdbCommand + "' '" + probe + "' '" + core + "' 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[512];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    pclose(pipe);
    return output;
}

class CrashProbeTest : public ::testing::Test {
  protected:
    void SetUp() override {
#if defined(ORVANTA_SANITIZE)
        // The sanitizers keep terabytes of readable shadow memory, which a whole-process dump
        // would copy, and they own the fault signals themselves.
        GTEST_SKIP() << "crash dumps are not tested in the sanitizer build";
#endif
    }
    test::TempDir dir_;
};

TEST_F(CrashProbeTest, AFaultOnAnyThreadWritesOneDumpThatGdbReads) {
    struct Case {
        const char* mode;
        int signalNumber;
        const char* inBacktrace;  // what the faulting thread's backtrace shows; null: not asked
    } cases[] = {
        {"main", SIGSEGV, "CrashOnPurpose"},
        {"thread", SIGSEGV, "CrashOnPurpose"},
        // A thread started as the patcher starts its threads: an exception that leaves its work
        // ends in std::terminate, which is dumped; an overflow of its stack can still be handled
        // on the stack it set aside (without it the process dies of the signal, without a dump).
        {"terminate-thread", SIGABRT, "terminate"},
        {"thread-overflow", SIGSEGV, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        fs::remove_all(dir_.host("run"));
        fs::remove_all(dir_.host("work"));
        const test::ProgramRun run = RunProbe(c.mode, dir_.host("run"), dir_.host("work"));
        ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
        EXPECT_EQ(WEXITSTATUS(run.status), 128 + c.signalNumber);
        EXPECT_TRUE(DumpFiles(dir_.host("work")).empty()) << "never into the working directory";
        const std::vector<std::string> files = DumpFiles(dir_.host("run"));
        ASSERT_EQ(files.size(), 1u);
        EXPECT_TRUE(IsDumpName(files[0])) << files[0];
        if (c.inBacktrace == nullptr) continue;
        const std::string probe = dir_.host("run/crash_probe");
        const std::string core = dir_.host("run/" + files[0]);
        const std::string backtrace = AskGdb(probe, core, "bt");
        EXPECT_NE(backtrace.find(c.inBacktrace), std::string::npos) << backtrace;
        EXPECT_NE(backtrace.find("#0"), std::string::npos) << backtrace;
        // All memory, the heap included.
        const std::string heap = AskGdb(probe, core, "print g_heapMarker");
        EXPECT_NE(heap.find("\"orvanta heap marker\""), std::string::npos) << heap;
    }
}

TEST_F(CrashProbeTest, ALaterRegistrationChangesNothing) {
    const test::ProgramRun run = RunProbe("replace", dir_.host("run"), dir_.host("run"));
    EXPECT_NE(run.output.find("sigaction 0 previous default signal default"), std::string::npos)
        << run.output;
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 128 + SIGSEGV);
    EXPECT_EQ(DumpFiles(dir_.host("run")).size(), 1u);
}

// When no file can be made beside the program (here its folder is gone), the dump goes to the
// temporary folder; when that fails too, the console's form of the "DUMP DIR" box is shown.
TEST_F(CrashProbeTest, ADumpThatCannotGoBesideTheProgramGoesToTheTemporaryFolder) {
    const char* previous = std::getenv("TMPDIR");
    const std::string kept = previous != nullptr ? previous : "";
    for (const bool temporaryExists : {true, false}) {
        SCOPED_TRACE(temporaryExists ? "temporary folder there" : "temporary folder gone too");
        fs::remove_all(dir_.host("temp"));
        if (temporaryExists) fs::create_directories(dir_.host("temp"));
        ::setenv("TMPDIR", dir_.host("temp").c_str(), 1);  // the probe inherits it
        const test::ProgramRun run = RunProbe("gone-own-folder", dir_.host("run"), dir_.host("work"));
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 128 + SIGSEGV) << run.output;
        EXPECT_EQ(run.output.find("DUMP DIR") != std::string::npos, !temporaryExists) << run.output;
        const std::vector<std::string> files = DumpFiles(dir_.host("temp"));
        EXPECT_EQ(files.size(), temporaryExists ? 1u : 0u);
        for (const std::string& file : files)
            EXPECT_TRUE(IsDumpName(file)) << file;
        EXPECT_TRUE(DumpFiles(dir_.host("work")).empty());
    }
    if (previous != nullptr)
        ::setenv("TMPDIR", kept.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace orv
