#include "package/PackageExtent.h"

#include <gtest/gtest.h>

#include "package/PackageReader.h"
#include "tests/support/PackageWriter.h"
#include "tests/support/TempDir.h"

namespace orv {
namespace {

using test::Bytes;
using test::EntrySpec;

const std::vector<uint8_t> kHead(333, 'M');  // stands for the executable image

// Cases the patcher program's own tests cannot reach with a cut: tables that say more, or less,
// than their payloads hold while the file goes on behind them.
TEST(PackageExtentTest, EveryPayloadAndArchiveBlockMustLieInsideTheFile) {
    // An archive entry whose one data block is 100 bytes long.
    const std::vector<uint8_t> dat =
        test::BuildDatPayload({{Add, "tga\\a.tga", 0, 9, Bytes(std::string(100, 'd')), {}}});
    const int32_t datSize = static_cast<int32_t>(dat.size());
    const struct Case {
        const char* what;
        std::vector<EntrySpec> entries;
        size_t cut;  // bytes taken off the end of the package
        bool fits;
    } cases[] = {
        {"a whole package",
         {{Replace, "a.txt", Bytes("patch"), {}, {}, {}}, {Dat, "data.dat", dat, {}, {}, {}}},
         0,
         true},
        {"one byte missing",
         {{Dat, "data.dat", dat, {}, {}, {}}, {Replace, "a.txt", Bytes("patch"), {}, {}, {}}},
         1,
         false},
        {"a negative payload size",
         {{Same, "a.txt", {}, {}, {}, -1}, {Replace, "b.txt", Bytes("patch"), {}, {}, {}}},
         0,
         false},
        // The sub-table says 100 bytes of blocks, the entry's payload holds 60 of them: the rest
        // would be read from the payload behind it.
        {"archive blocks beyond their payload",
         {{Dat, "data.dat", dat, {}, {}, datSize - 40},
          {Replace, "a.txt", Bytes(std::string(50, 'p')), {}, {}, {}}},
         0,
         false},
        {"an archive payload too short for its count",
         {{Dat, "data.dat", Bytes("ab"), {}, {}, {}},
          {Replace, "a.txt", Bytes(std::string(50, 'p')), {}, {}, {}}},
         0,
         false},
        // A command's payload is never read, whatever its method says.
        {"a command of method Dat", {{Dat, "_cmd_expand_data_.dat", Bytes("ab"), {}, {}, {}}}, 0, true},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        std::vector<uint8_t> package = test::BuildPackage(c.entries);
        package.resize(package.size() - c.cut);
        std::vector<uint8_t> image = kHead;
        test::Append(image, package);
        test::Append(image, Bytes("A SIGNATURE BEHIND THE PACKAGE"));
        if (c.cut != 0) image.resize(kHead.size() + package.size());  // a cut download has no signature
        test::WriteBytes(dir.host("patcher.exe"), image);
        LoadedPackage loaded;
        ASSERT_EQ(ReadPatchTable(dir.internal("patcher.exe"), static_cast<int32_t>(kHead.size()), loaded),
                  PatchReadResult::Ok)
            << c.what;
        EXPECT_EQ(PackageFitsItsFile(dir.internal("patcher.exe"), static_cast<int32_t>(kHead.size()),
                                     loaded.entries),
                  c.fits)
            << c.what;
    }
}

}  // namespace
}  // namespace orv
