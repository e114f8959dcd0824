/*
 * Compares two ways of reading the sub-table of a patcher file: all at once, and entry by entry
 * through a cursor. The payload is read at offset 777 in each case. One cursor comes from
 * OpenDatSubTable and the second is opened from the first, and both must yield the same names and
 * delta bytes as the whole read, then report the end.
 */
#include "package/DatSubTableCursor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "package/PackageReader.h"
#include "platform/FileSystem.h"
#include "tests/support/PackageWriter.h"
#include "tests/support/PatcherFileFixture.h"

namespace orv {
namespace {

using test::BuildDatPayload;
using test::SubEntrySpec;

class DatSubTableCursorTest : public test::PatcherFileFixture {};

// The cursor reads a slice of records at a time: more records than one slice holds, each with
// the place of its data block, as the whole read gives them.
TEST_F(DatSubTableCursorTest, WalksTheSubTableAsTheWholeReadDoes) {
    std::vector<SubEntrySpec> subs;
    // Every third entry has no delta; the others have 1 to 7 equal letters, such as "ii" for i =
    // 8, so a block position that slips shows up as wrong bytes.
    for (int i = 0; i < 600; ++i)
        subs.push_back({i % 3 == 0 ? Same : Diff, "m" + std::to_string(i), i, 1,
                        i % 3 == 0 ? std::vector<uint8_t>{} : test::Bytes(std::string(i % 7 + 1, 'a' + i % 26)), {}});
    const std::string path = Write(BuildDatPayload(subs));
    DatSubTable whole;
    ASSERT_TRUE(ReadDatSubTable(path, 777, whole));
    DatSubTableCursor checked;
    ASSERT_TRUE(OpenDatSubTable(path, 777, checked));
    DatSubTableCursor again;
    // Opened before the first cursor has moved.
    ASSERT_TRUE(OpenCheckedDatSubTable(path, checked, again));
    File file = OpenFile(path, "rb");
    for (DatSubTableCursor* cursor : {&checked, &again}) {
        DatSubEntry entry;
        int64_t blockPosition = 0;
        for (size_t j = 0; j < whole.records.size(); ++j) {
            ASSERT_EQ(NextDatSubEntry(*cursor, entry, blockPosition), SubEntryRead::Entry) << j;
            EXPECT_EQ(FieldText(entry.record.name), FieldText(whole.records[j].record.name)) << j;
            std::vector<uint8_t> block(static_cast<size_t>(entry.deltaSize));
            // The position counts from the start of the file, not of the payload.
            ASSERT_EQ(std::fseek(file.get(), blockPosition, SEEK_SET), 0);
            ASSERT_EQ(std::fread(block.data(), 1, block.size(), file.get()), block.size());
            EXPECT_EQ(block, whole.blocks[j]) << j;
        }
        EXPECT_EQ(NextDatSubEntry(*cursor, entry, blockPosition), SubEntryRead::End);
    }
}

}  // namespace
}  // namespace orv
