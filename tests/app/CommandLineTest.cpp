/*
 * Checks that arguments are joined with single blanks and converted from UTF-8 to code page 936,
 * and that the information switch is found as a plain, case-sensitive piece of the line.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(CommandLine, JoinsTheArgumentsWithBlanksInTheInternalForm) {
    const char* argv[] = {"/opt/Orvanta_1.0_1.1.run", "--dir=/srv/\xE6\xB8\xB8\xE6\x88\x8F", "/information"};
    EXPECT_EQ(JoinCommandLine(3, argv), "/opt/Orvanta_1.0_1.1.run --dir=/srv/\xD3\xCE\xCF\xB7 /information");
    const char* alone[] = {"patcher"};
    EXPECT_EQ(JoinCommandLine(1, alone), "patcher");
}

// Neither a blank before the switch nor an end after it is required. In the last case the byte
// before the slash could itself begin a double-byte character; a scan that paired it with the
// slash would miss the switch.
TEST(CommandLine, FindsTheInformationSwitchAnywhereExactlyAsWritten) {
    struct Case {
        const char* line;
        bool information;
    } cases[] = {
        {"C:\\patch\\Orvanta_1.0_1.1.exe", false},
        {"C:\\patch\\Orvanta_1.0_1.1.exe /information", true},
        {"C:\\patch\\Orvanta_1.0_1.1.exe --install /information --dir=x", true},
        {"C:\\patch\\Orvanta_1.0_1.1.exe /informationX", true},
        {"C:\\tools/information\\Orvanta_1.0_1.1.exe", true},  // inside the program's own path
        {"C:\\patch\\Orvanta_1.0_1.1.exe /INFORMATION", false},
        {"C:\\patch\\Orvanta_1.0_1.1.exe /Information", false},
        {"C:\\patch\\Orvanta_1.0_1.1.exe -information", false},
        {"C:\\\xD3\xCE/information", true},  // after a double-byte character
    };
    for (const Case& c : cases)
        EXPECT_EQ(WantsInformationMode(c.line), c.information) << c.line;
}

}  // namespace
}  // namespace orv
