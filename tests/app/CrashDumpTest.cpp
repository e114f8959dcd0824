#include "app/CrashDump.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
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
    EXPECT_EQ(DumpType, DumpWithFullMemory);
}

test::ProgramRun RunProbe(const std::string& mode, const std::string& workDir) {
    return test::RunProgram({CRASH_PROBE_PATH, mode}, workDir);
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
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

std::string Backtrace(const std::string& core) {
    const std::string command =
        std::string("gdb -batch -nx -ex bt '") + CRASH_PROBE_PATH + "' '" + core + "' 2>&1";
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
    for (const std::string mode : {"main", "thread"}) {
        fs::remove_all(dir_.host("run"));
        fs::create_directories(dir_.host("run"));
        const test::ProgramRun run = RunProbe(mode, dir_.host("run"));
        ASSERT_TRUE(WIFEXITED(run.status)) << mode << ": " << run.output;
        EXPECT_EQ(WEXITSTATUS(run.status), 128 + SIGSEGV) << mode;
        const std::vector<std::string> files = DumpFiles(dir_.host("run"));
        ASSERT_EQ(files.size(), 1u) << mode;
        EXPECT_TRUE(IsDumpName(files[0])) << files[0];
        const std::string backtrace = Backtrace(dir_.host("run/" + files[0]));
        EXPECT_NE(backtrace.find("CrashOnPurpose"), std::string::npos) << mode << ":\n" << backtrace;
        EXPECT_NE(backtrace.find("#0"), std::string::npos) << backtrace;
    }
}

TEST_F(CrashProbeTest, ALaterRegistrationChangesNothing) {
    const test::ProgramRun run = RunProbe("replace", dir_.host());
    EXPECT_NE(run.output.find("sigaction 0 previous default signal default"), std::string::npos)
        << run.output;
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 128 + SIGSEGV);
    EXPECT_EQ(DumpFiles(dir_.host()).size(), 1u);
}

TEST_F(CrashProbeTest, AWorkingDirectoryThatCannotHoldTheDumpSaysDumpDir) {
    const test::ProgramRun run = RunProbe("gone-cwd", dir_.host());
    EXPECT_NE(run.output.find("DUMP DIR"), std::string::npos) << run.output;
    EXPECT_TRUE(WIFSIGNALED(run.status) || (WIFEXITED(run.status) && WEXITSTATUS(run.status) != 0));
    EXPECT_TRUE(DumpFiles(dir_.host()).empty());
}

}  // namespace
}  // namespace orv
