#include "package/EntryNames.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(CheckEntryName, AcceptsOnlyNamesThatStayBelowTheInstallDirectoryAsOrdinaryFiles) {
    using F = EntryNameFault;
    struct Case {
        std::string name;
        EntryNameFault fault;
    } cases[] = {
        {"Orvanta.exe", F::None},
        {"config\\current_version.ini", F::None},
        {"tga\\ui\\..a.tga", F::None},  // dots inside a component are fine
        {"a\\\x81\x5C" "COM1\\b", F::None},  // 0x5C inside a character is no separator: "\x81\x5CCOM1" is one name
        {"a\\\x81\x5C..\\b", F::TrailingDotOrSpace},  // ... and "\x81\x5C.." one that ends in dots
        {"COM10", F::None},             // only one digit makes a device
        {"console.log", F::None},
        {"data\\nul_table.bin", F::None},
        {"LPT", F::None},
        {"", F::Empty},
        {"\\Windows\\system.ini", F::Rooted},
        {"/etc/passwd", F::Rooted},
        {"C:\\boot.ini", F::ForbiddenCharacter},
        {"c:evil", F::ForbiddenCharacter},
        {"data.dat:stream", F::ForbiddenCharacter},
        {"..", F::ParentComponent},
        {"..\\evil.txt", F::ParentComponent},
        {"tga\\..\\..\\evil.txt", F::ParentComponent},
        {"a/../../evil", F::ParentComponent},
        {"a\\..", F::ParentComponent},
        // Names Windows would change or cannot hold.
        {"x. ", F::TrailingDotOrSpace},
        {"data\\file.", F::TrailingDotOrSpace},
        {"data \\file", F::TrailingDotOrSpace},
        {"a\\.\\b", F::TrailingDotOrSpace},
        {"a<b", F::ForbiddenCharacter},
        {"a>b", F::ForbiddenCharacter},
        {"a\"b", F::ForbiddenCharacter},
        {"a|b", F::ForbiddenCharacter},
        {"a?b", F::ForbiddenCharacter},
        {"data\\*.tga", F::ForbiddenCharacter},
        {"a\tb", F::ForbiddenCharacter},
        {"a\x1f", F::ForbiddenCharacter},
        // Devices, in any case, with or without an extension, at any depth.
        {"COM1", F::DeviceName},
        {"com9.txt", F::DeviceName},
        {"COM0", F::DeviceName},
        {"AUX", F::DeviceName},
        {"Nul", F::DeviceName},
        {"con", F::DeviceName},
        {"PRN.dat", F::DeviceName},
        {"LPT1", F::DeviceName},
        {"data\\lpt1.tga", F::DeviceName},
        {"data\\nul.tar.gz", F::DeviceName},
        {"CONIN$", F::DeviceName},
        {"conout$.log", F::DeviceName},
        {"aux .txt", F::DeviceName},  // blanks before the extension change nothing to Windows
        {"NUL\\x.txt", F::DeviceName},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckEntryName(c.name), c.fault) << c.name;
        EXPECT_EQ(IsSafeEntryName(c.name), c.fault == F::None) << c.name;
    }
}

}  // namespace
}  // namespace orv
