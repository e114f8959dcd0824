// The command-line conventions of both programs a studio runs by hand or from scripts: --help
// and --version on standard output with status 0, a usage error on standard error with status 2
// (mkpatch; the patcher ignores what it does not know, as its window always has).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

namespace orv {
namespace {

// The program's standard output alone, or its standard error alone, and its exit status.
test::ProgramRun RunKeeping(const std::string& program, const std::string& arguments, bool keepOutput) {
    const std::string command =
        "'" + program + "' " + arguments + (keepOutput ? " 2>/dev/null" : " 2>&1 >/dev/null");
    return test::RunProgram({"/bin/sh", "-c", command});
}

TEST(HelpAndVersionTest, HelpAndVersionGoToStandardOutputAndUsageErrorsToStandardError) {
    struct Case {
        const char* program;
        const char* arguments;
        int status;
        const char* onOutput;  // a line that standard output holds ("" for nothing at all)
        const char* onError;   // the same for standard error
    };
    const Case cases[] = {
        {MKPATCH_PATH, "--help", 0,
         "  --verify         apply the patcher to a copy of OLD_DIR, compare with NEW_DIR\n", ""},
        {MKPATCH_PATH, "-h", 0,
         "usage: mkpatch --old OLD_DIR --new NEW_DIR [--from V] [--to V] [--stub FILE] [-o OUT_DIR]\n", ""},
        {MKPATCH_PATH, "--version", 0, "mkpatch " ORVANTA_VERSION "\n", ""},
        {MKPATCH_PATH, "--frobnicate", 2, "", "mkpatch: unknown argument --frobnicate\n"},
        {MKPATCH_PATH, "--old /nonexistent-old --new /nonexistent-new", 1, "", "mkpatch: "},
        {PATCHER_STUB_PATH, "--help", 0,
         "  --install       update without asking, print what happens, and end\n", ""},
        {PATCHER_STUB_PATH, "--version", 0, "Orvanta patcher " ORVANTA_VERSION "\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.arguments);
        const test::ProgramRun output = RunKeeping(c.program, c.arguments, true);
        const test::ProgramRun error = RunKeeping(c.program, c.arguments, false);
        EXPECT_EQ(output.ExitCode(), c.status) << output.output;
        EXPECT_EQ(error.ExitCode(), c.status) << error.output;
        if (c.onOutput[0] == '\0')
            EXPECT_EQ(output.output, "");
        else
            EXPECT_NE(output.output.find(c.onOutput), std::string::npos) << output.output;
        if (c.onError[0] == '\0')
            EXPECT_EQ(error.output, "");
        else
            EXPECT_NE(error.output.find(c.onError), std::string::npos) << error.output;
    }
}

// The README shows each program's usage as --help prints it.
TEST(HelpAndVersionTest, TheReadmeShowsTheUsageAsHelpPrintsIt) {
    const std::vector<uint8_t> bytes = test::ReadBytes(README_PATH);
    const std::string readme(bytes.begin(), bytes.end());
    for (const char* program : {MKPATCH_PATH, PATCHER_STUB_PATH}) {
        const std::string help = RunKeeping(program, "--help", true).output;
        // The usage: the lines up to the first that does not continue it.
        size_t end = help.find('\n');
        while (end != std::string::npos && help.compare(end + 1, 4, "    ") == 0)
            end = help.find('\n', end + 1);
        const std::string usage = help.substr(0, end + 1);
        ASSERT_EQ(usage.compare(0, 7, "usage: "), 0) << help;
        EXPECT_NE(readme.find("\n" + usage), std::string::npos) << usage;
    }
}

}  // namespace
}  // namespace orv
