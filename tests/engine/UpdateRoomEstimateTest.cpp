#include "engine/UpdateRoomEstimate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "package/PackageReader.h"
#include "package/PayloadOffsets.h"
#include "tests/support/ArchiveWriter.h"
#include "tests/support/DeltaWriter.h"
#include "tests/support/PackageWriter.h"
#include "tests/support/TempDir.h"

namespace orv {
namespace {

using test::Bytes;
using test::RandomBytes;

constexpr uint64_t kBlock = 4096;
constexpr uint64_t kMargin = 1 << 20;

// The estimate follows the update entry by entry: what matters is the most room in use at any
// moment, not the growth at the end.
TEST(UpdateRoomEstimateTest, CountsTheMostRoomInUseAtAnyMoment) {
    const std::vector<uint8_t> kept = RandomBytes(9000, 1);
    const std::vector<uint8_t> oldArchive = test::BuildArchive({{"x.bin", kept}});  // 9,140 bytes
    const std::vector<uint8_t> dat = test::BuildDatPayload({
        {Same, "x.bin", 0, 9000, {}, {}},
        {Add, "tga\\a.tga", 9000, 5000, test::BuildReplacePatch(RandomBytes(5000, 2)), {}},
    });
    // A written file is counted in whole 4 KiB blocks and one more for its records: the new
    // archive of 4 + 2 * 136 + 14,000 = 14,276 bytes takes 4 blocks + 1 = 20,480 bytes.
    static_assert(kDatIndexRecordSize == 136);
    const struct Case {
        const char* what;
        std::map<std::string, std::vector<uint8_t>> client;  // files at the client's top
        std::vector<test::EntrySpec> entries;
        uint64_t expected;
    } cases[] = {
        {"the new archive stands beside the old one until the swap",
         {{"data.dat", oldArchive}},
         {{Dat, "data.dat", dat, {}, {}, {}},
          {Replace, "v.ini", test::BuildReplacePatch(Bytes("1.0.2")), {}, {}, {}}},
         20480},
        {"a deletion gives its room to the files after it, not to those before",
         {{"big.bin", RandomBytes(40000, 3)}},
         {{Add, "one.bin", test::BuildReplacePatch(RandomBytes(20000, 4)), {}, {}, {}},
          {Delete, "big.bin", {}, {}, {}, {}},
          {Add, "two.bin", test::BuildReplacePatch(RandomBytes(30000, 5)), {}, {}, {}}},
         24576},  // one.bin's 5 blocks + 1; two.bin then fits into the room big.bin gave back
        {"an expand after a rebuild writes the new archive's members under tga",
         {{"data.dat", oldArchive}},
         {{Dat, "data.dat", dat, {}, {}, {}}, {Add, "_cmd_expand_data_.dat", {}, {}, {}, {}}},
         // The new archive (20,480) less the old one's 2 whole blocks (8,192) that the swap gives
         // back, then the expanded member of 5,000 bytes: 2 blocks + 1 (12,288).
         20480 - 8192 + 12288},
        {"a patch of a file that is not there writes nothing",
         {},
         {{Diff, "missing.bin", test::BuildReplacePatch(RandomBytes(50000, 6)), {}, {}, {}}},
         0},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        std::filesystem::create_directory(dir.host("client"));
        for (const auto& [name, content] : c.client)
            test::WriteBytes(dir.host("client/" + name), content);
        test::WriteBytes(dir.host("patcher.exe"), test::BuildPackage(c.entries));
        LoadedPackage package;
        ASSERT_EQ(ReadPatchTable(dir.internal("patcher.exe"), 0, package), PatchReadResult::Ok);
        const int32_t dataOffset = PayloadAreaStart(0, static_cast<int32_t>(package.entries.size()));
        EXPECT_EQ(EstimateUpdateRoom(dir.internal("patcher.exe"), dataOffset, package.entries,
                                     dir.internal("client") + "\\", kBlock),
                  c.expected + kMargin)
            << c.what;
    }
}

}  // namespace
}  // namespace orv
