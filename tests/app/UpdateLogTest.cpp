// The update log the patcher leaves in the client: what each run writes there, what it keeps of
// the run before, and that nothing planted at its names leads a write outside.
#include "app/UpdateLog.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/DetailCodes.h"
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

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// The log's lines without the mark and the CR LF line ends; a log that lacks either is not one.
std::vector<std::string> LogLines(const std::string& hostPath) {
    const std::vector<uint8_t> bytes = test::ReadBytes(hostPath);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.rfind(kByteOrderMark, 0), 0u) << hostPath;
    std::vector<std::string> lines;
    size_t start = 3;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "a line without CR LF at the end of " << hostPath;
    return lines;
}

// Whether line is pattern, where each '*' of the pattern stands for any text of the line.
bool MatchesPattern(const std::string& line, const std::string& pattern) {
    const size_t star = pattern.find('*');
    if (star == std::string::npos) return line == pattern;
    if (line.compare(0, star, pattern, 0, star) != 0) return false;
    const std::string rest = pattern.substr(star + 1);
    for (size_t from = star; from <= line.size(); ++from)
        if (MatchesPattern(line.substr(from), rest)) return true;
    return false;
}

// Each expected line is a pattern for the whole line ('*': any text).
void ExpectLines(const std::vector<std::string>& actual, const std::vector<std::string>& expected,
                 const std::string& what) {
    EXPECT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < std::min(actual.size(), expected.size()); ++i)
        EXPECT_TRUE(MatchesPattern(actual[i], expected[i]))
            << what << ", line " << i + 1 << ":\n  " << actual[i] << "\nexpected\n  " << expected[i];
}

class UpdateLogRunTest : public test::SamplePatcherTest {
  protected:
    std::string Log() const { return Client() + "/Orvanta.patch.log"; }
    std::string PreviousLog() const { return Client() + "/Orvanta.patch.log.1"; }

    // The lines every update log of this patcher starts with.
    std::vector<std::string> Head() const {
        return {
            "Orvanta update log",
            "Started: 20*-*-* *:*:* (local time)",
            std::string("Patcher: Orvanta_1.0.1_1.0.2.run, from version 1.0.1 to 1.0.2, program ") +
                ORVANTA_VERSION,
            "Install directory: " + Client() + "/ (given with --dir)",
            "Version found: 1.0.1",
            "Room: * MB needed (* bytes), * MB free (* bytes)",
            "Entries: 8",
        };
    }
    static std::vector<std::string> Joined(std::vector<std::string> lines,
                                           const std::vector<std::string>& more) {
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    }
    void ExpectUpdated(const ProgramRun& run, const std::string& what) {
        EXPECT_EQ(run.ExitCode(), 0) << what << "\n" << run.output;
        std::string difference;
        EXPECT_TRUE(test::SameTree(test::ReadTree(Client()), update_.newTree, difference))
            << what << ": " << difference;
    }
};

const std::vector<std::string> kAllDone = {
    "Diff\tOrvanta.exe\tok",          "Same\tbin\\engine.dll\tnothing done",
    "Replace\treadme.txt\tok",        "Delete\tobsolete.txt\tok",
    "Add\tnew\\added.txt\tok",        "Dat\tdata.dat\tok",
    "Add\t_cmd_expand_data_.dat\tok", "Replace\tconfig\\current_version.ini\tok",
    "Exit status: 0 (updated)",       "Whole time: *.* s",
};

TEST_F(UpdateLogRunTest, AFailedRunAndItsRerunAreBothThere) {
    const std::vector<uint8_t> oldGame = update_.oldTree["Orvanta.exe"];
    test::WriteText(Client() + "/Orvanta.exe", "changed by the player");
    const ProgramRun failed = Install();
    EXPECT_EQ(failed.ExitCode(), 1) << failed.output;
    ExpectLines(LogLines(Log()),
                Joined(Head(),
                       {
                           "Diff\tOrvanta.exe\tfailed (error code 3)",
                           "Same\tbin\\engine.dll\tnothing done",
                           "Replace\treadme.txt\tok",
                           "Delete\tobsolete.txt\tok",
                           "Add\tnew\\added.txt\tok",
                           "Dat\tdata.dat\tok",
                           "Add\t_cmd_expand_data_.dat\tok",
                           "Replace\tconfig\\current_version.ini\theld back",
                           "Version held back: the client stays at 1.0.1, and this patcher can run again",
                           "Exit status: 1 (updated with failed files)",
                           "Whole time: *.* s",
                       }),
                "the failed run");
    EXPECT_FALSE(test::Exists(PreviousLog())) << "the first update found no log to keep";
    const std::vector<uint8_t> failedLog = test::ReadBytes(Log());

    // The player puts the file back; the rerun finishes the update and keeps the failed run's log.
    test::WriteBytes(Client() + "/Orvanta.exe", oldGame);
    const ProgramRun rerun = Install();
    ExpectUpdated(rerun, "the rerun");
    EXPECT_EQ(test::ReadBytes(PreviousLog()), failedLog);
    const std::vector<std::string> lines = LogLines(Log());
    ASSERT_EQ(lines.size(), Head().size() + kAllDone.size());
    // A rerun finds the archive rebuilt already; the lines say what it found, entry by entry.
    EXPECT_EQ(lines[Head().size()], "Diff\tOrvanta.exe\tok");
    EXPECT_EQ(lines.back().rfind("Whole time: ", 0), 0u);
    EXPECT_EQ(lines[lines.size() - 2], "Exit status: 0 (updated)");
}

TEST_F(UpdateLogRunTest, AFullUpdateLogsEveryEntryAndARefusalLeavesTheLogsAlone) {
    ExpectUpdated(Install(), "the update");
    ExpectLines(LogLines(Log()), Joined(Head(), kAllDone), "the full update");
    const std::vector<uint8_t> log = test::ReadBytes(Log());

    // The client is at 1.0.2 now: the same patcher is refused before it writes anything, the log
    // of the update included.
    const ProgramRun refused = Install();
    EXPECT_EQ(refused.ExitCode(), 2) << refused.output;
    EXPECT_EQ(test::ReadBytes(Log()), log);
    EXPECT_FALSE(test::Exists(PreviousLog()));

    // A look at the package leaves no log either.
    const ProgramRun information = RunProgram({Patcher(), "/information", "--dir=" + Client()});
    EXPECT_EQ(information.ExitCode(), 0) << information.output;
    EXPECT_EQ(test::ReadBytes(Log()), log);
    EXPECT_FALSE(test::Exists(PreviousLog()));
}

// What another user may plant at the log's names: the update goes on and nothing outside the
// client is written. A hard link at the log's name is moved aside as the run before's log; a
// link at it is neither followed nor moved, so that no log is written that run, and the console
// says so; whatever stands at the scratch name is removed first; a link at the kept log's name
// stays, and the run before's log is not kept.
TEST_F(UpdateLogRunTest, WhatIsPlantedAtTheLogsNamesLeadsNothingOutside) {
    const std::string outside = dir_.host("outside.txt");
    const std::string scratch = Log() + ".orvanta-new";
    enum Where { LogName, ScratchName, KeptLogName };
    struct Case {
        const char* what;
        Where where;
        bool hardLink;
        bool logWritten;
        bool keptLogIsLink;  // what stands at the kept log's name afterwards is the planted link
    } cases[] = {
        {"a link at the log's name", LogName, false, false, false},
        {"a link at its scratch name", ScratchName, false, true, false},
        {"a hard link at the log's name", LogName, true, true, false},
        {"a hard link at its scratch name", ScratchName, true, true, false},
        // The run before's log cannot be kept over a link: it is replaced, and the link stays.
        {"a link at the kept log's name", KeptLogName, false, true, true},
    };
    for (const Case& c : cases) {
        fs::remove_all(Client());
        test::WriteTree(Client(), update_.oldTree);
        test::WriteText(outside, "not the patcher's");
        if (c.where == KeptLogName) test::WriteText(Log(), "the run before's log");
        const std::string planted = c.where == ScratchName ? scratch
                                    : c.where == LogName   ? Log()
                                                           : PreviousLog();
        if (c.hardLink)
            fs::create_hard_link(outside, planted);
        else
            fs::create_symlink(outside, planted);

        const ProgramRun run = Install();
        ExpectUpdated(run, c.what);
        EXPECT_EQ(test::ReadBytes(outside), test::Bytes("not the patcher's")) << c.what;
        EXPECT_EQ(fs::hard_link_count(outside), c.hardLink && c.where == LogName ? 2u : 1u) << c.what;
        EXPECT_FALSE(test::Exists(scratch)) << c.what;
        EXPECT_EQ(fs::is_symlink(PreviousLog()), c.keptLogIsLink) << c.what;
        if (c.logWritten) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Log()))) << c.what;
            ExpectLines(LogLines(Log()), Joined(Head(), kAllDone), c.what);
            // What stood at the log's name was the run before's log as far as the patcher knew.
            EXPECT_EQ(fs::exists(fs::symlink_status(PreviousLog())), c.where != ScratchName) << c.what;
        } else {
            EXPECT_TRUE(fs::is_symlink(Log())) << c.what;
            EXPECT_FALSE(fs::exists(fs::symlink_status(PreviousLog()))) << c.what;
            EXPECT_NE(run.output.find("the update log could not be written"), std::string::npos)
                << c.what << "\n"
                << run.output;
        }
    }
}

TEST_F(UpdateLogRunTest, ALogThatCannotBeWrittenIsSkippedAndSaidSo) {
    // A folder with something in it stands at the scratch name: no log file can be made there.
    fs::create_directories(Log() + ".orvanta-new/kept");
    const ProgramRun run = Install();
    ExpectUpdated(run, "the update without a log");
    EXPECT_NE(run.output.find("the update log could not be written, the update goes on: " + Client() +
                              "/Orvanta.patch.log\n"),
              std::string::npos)
        << run.output;
    EXPECT_FALSE(test::Exists(Log()));
}

// The time an entry took is shown when it passes a second; entries that give no notice, the
// held-back version file and an interrupted update have lines of their own.
TEST(UpdateLogTest, ShowsSlowEntriesAndWhatGaveNoNotice) {
    test::TempDir dir;
    UpdateLog::Clock::time_point now{};
    UpdateLog log([&now] { return now; });
    std::vector<std::string> echoed;
    log.SetOutputs([&echoed](const std::string& line) { echoed.push_back(line); }, nullptr);

    std::vector<PatchEntry> entries(5);
    const std::pair<int32_t, const char*> table[] = {
        {Diff, "big.bin"}, {Same, "kept.bin"}, {7, "odd.bin"}, {Add, "small.bin"}, {Replace, "version.ini"}};
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i] = PatchEntry{};
        entries[i].method = table[i].first;
        std::snprintf(entries[i].name, sizeof entries[i].name, "%s", table[i].second);
    }
    UpdateLogStart start;
    start.patcherPath = "C:\\downloads\\Orvanta_1.0.1_1.0.2.exe";
    start.fromVersion = "1.0.1";
    start.toVersion = "1.0.2";
    start.installDir = dir.internal() + "\\";
    start.versionFound = "1.0.1";
    log.Begin(start, entries);
    now += std::chrono::milliseconds(2500);
    log.AddResult("big.bin", NOTICE_OK, 0);
    now += std::chrono::milliseconds(999);
    log.AddResult("small.bin", NOTICE_APPLY_FAILED, 1009);
    now += std::chrono::seconds(1);
    log.End(1);

    const std::vector<std::string> lines = LogLines(dir.host("Orvanta.patch.log"));
    const std::vector<std::string> tail(lines.begin() + 7, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "Diff\tbig.bin\tok\t2.5 s",
                        "Same\tkept.bin\tnothing done",
                        "7\todd.bin\tnothing done",
                        "Add\tsmall.bin\tfailed (error code 5, 1009)",
                        "Replace\tversion.ini\theld back",
                        "Version held back: the client stays at 1.0.1, and this patcher can run again",
                        "Exit status: 1 (updated with failed files)",
                        "Whole time: 4.5 s",
                    }));
    EXPECT_EQ(lines[2],
              std::string("Patcher: Orvanta_1.0.1_1.0.2.exe, from version 1.0.1 to 1.0.2, program ") +
                  ORVANTA_VERSION);
    EXPECT_EQ(lines[5], "Room: not checked: the free room of the volume is unknown");
    // The same lines went out as they came, with plain line ends.
    ASSERT_EQ(echoed.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(echoed[i], lines[i] + "\n");

    // An interrupted update says how much was left unreported.
    log.Begin(start, entries);
    log.AddResult("big.bin", NOTICE_OK, 0);
    log.EndInterrupted(130);
    const std::vector<std::string> interrupted = LogLines(dir.host("Orvanta.patch.log"));
    ASSERT_GE(interrupted.size(), 3u);
    EXPECT_EQ(interrupted[interrupted.size() - 3], "Interrupted: 4 entries not reported");
    EXPECT_EQ(interrupted[interrupted.size() - 2], "Exit status: 130 (interrupted during the update)");
    EXPECT_EQ(LogLines(dir.host("Orvanta.patch.log.1")), lines);

    // A worker stopped at the end of the session names what it never began.
    log.Begin(start, entries);
    log.AddResult("big.bin", NOTICE_OK, 0);
    log.EndStopped(130);
    const std::vector<std::string> stopped = LogLines(dir.host("Orvanta.patch.log"));
    ASSERT_GE(stopped.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(stopped.end() - 9, stopped.end() - 1),
              (std::vector<std::string>{
                  "Diff\tbig.bin\tok",
                  "Same\tkept.bin\tnot begun",
                  "7\todd.bin\tnot begun",
                  "Add\tsmall.bin\tnot begun",
                  "Replace\tversion.ini\theld back",
                  "Stopped: the session is ending; 4 entries not begun",
                  "Version held back: the client stays at 1.0.1, and this patcher can run again",
                  "Exit status: 130 (stopped for the end of the session)",
              }));
}

}  // namespace
}  // namespace orv
