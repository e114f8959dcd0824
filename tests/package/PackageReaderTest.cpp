/*
 * Checks the two reading steps of a package: ReadPatchTable, which takes the header and the entry
 * table at a given offset, and ReadDatSubTable, which takes an archive's sub-table and blocks at
 * that entry's payload offset. The offset of the second step is worked out by PayloadOffsetOf from
 * the entries that the first step delivered, so the order is fixed. The fixture's Write turns a
 * byte vector into a patcher file and returns its path; the bytes start at 777. Failures must give
 * the right code and leave the output empty.
 */
#include "package/PackageReader.h"

#include <gtest/gtest.h>

#include "package/DatSubTableCursor.h"
#include "package/PayloadOffsets.h"
#include "tests/support/PackageWriter.h"
#include "tests/support/PatcherFileFixture.h"

namespace orv {
namespace {

using test::BuildDatPayload;
using test::BuildPackage;
using test::EntrySpec;

class PackageReaderTest : public test::PatcherFileFixture {};

// The entries must come in table order, because payload offsets are running sums over that order.
// The signature behind the package must not disturb the read.
TEST_F(PackageReaderTest, ReadsHeaderAndEntriesInFileOrder) {
    Md5Digest oldMd5{};
    oldMd5[0] = 0x11;
    const std::string path = Write(BuildPackage({
                                       {Diff, "bin\\Orvanta.exe", test::Bytes("delta"), oldMd5, {}, {}},
                                       {Replace, "config\\current_version.ini", test::Bytes("v"), {}, {}, {}},
                                   }),
                                   test::Bytes("SIGNATURE"));
    LoadedPackage package;
    ASSERT_EQ(ReadPatchTable(path, 777, package), PatchReadResult::Ok);
    EXPECT_EQ(package.header.entryCount, 2);
    ASSERT_EQ(package.entries.size(), 2u);
    EXPECT_EQ(FieldText(package.entries[0].name), "bin\\Orvanta.exe");
    EXPECT_EQ(package.entries[0].method, Diff);
    EXPECT_EQ(package.entries[0].oldMd5, oldMd5);
    EXPECT_EQ(package.entries[0].payloadSize, 5);
    EXPECT_EQ(FieldText(package.entries[1].name), "config\\current_version.ini");
}

TEST_F(PackageReaderTest, GivesEachFailureItsCode) {
    const std::vector<uint8_t> good = BuildPackage({{Add, "a.txt", test::Bytes("xy"), {}, {}, {}}});
    std::vector<uint8_t> badMagic = good;
    // Byte 8 is the zero that has to follow the eight letters of the magic.
    badMagic[8] = '!';
    // The header is whole and the one record lacks its last byte, which separates TableShort from
    // HeaderShort.
    std::vector<uint8_t> cutTable(good.begin(), good.begin() + kPatchHeaderSize + kPatchEntrySize - 1);
    // The two large counts sit on either side of the 32-bit limit. 300 x 14316558 is 4294967400,
    // which is 104 more than 2^32 and counts as OutOfMemory; 300 x 14316557 is 4294967100, which
    // still fits, so the reader goes on and finds the records absent. A position behind the end of
    // the file is no seek error: the header read simply comes up short.
    struct Case {
        const char* what;
        std::vector<uint8_t> package;
        int32_t offset;
        PatchReadResult expected;
    } cases[] = {
        {"valid", good, 777, PatchReadResult::Ok},
        {"slot never filled: P = 0", good, 0, PatchReadResult::BadMagic},
        {"negative P", good, -5, PatchReadResult::SeekFailed},
        {"P at the end of the file", {}, 777, PatchReadResult::HeaderShort},
        {"P behind the end of the file", good, 100000, PatchReadResult::HeaderShort},
        {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 19), 777,
         PatchReadResult::HeaderShort},
        {"non-zero byte after the letters", badMagic, 777, PatchReadResult::BadMagic},
        {"table one byte short", cutTable, 777, PatchReadResult::TableShort},
        {"count with the top bit set", BuildPackage({}, INT32_MIN), 777, PatchReadResult::OutOfMemory},
        {"300 x count beyond 32 bits", BuildPackage({}, 14316558), 777, PatchReadResult::OutOfMemory},
        {"largest count that fits, no records", BuildPackage({}, 14316557), 777, PatchReadResult::TableShort},
        {"empty table", BuildPackage({}), 777, PatchReadResult::Ok},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh package, so the emptiness checked below is not left over from the
        // case before.
        LoadedPackage package;
        EXPECT_EQ(ReadPatchTable(Write(c.package), c.offset, package), c.expected) << c.what;
        if (c.expected != PatchReadResult::Ok) {
            EXPECT_TRUE(package.entries.empty()) << c.what;
        }
    }
    LoadedPackage package;
    EXPECT_EQ(ReadPatchTable(dir_.internal("missing.exe"), 0, package), PatchReadResult::OpenFailed);
}

TEST_F(PackageReaderTest, ANameWithoutTerminatorStaysInsideItsField) {
    std::vector<uint8_t> package = BuildPackage({{Delete, "x", {}, {}, {}, {}}});
    // Fills bytes 4 to 263 of the record, the whole name field, so that no zero is left inside it.
    // The text must then be all 260 bytes.
    std::fill(package.begin() + kPatchHeaderSize + 4, package.begin() + kPatchHeaderSize + 264, 'n');
    LoadedPackage loaded;
    ASSERT_EQ(ReadPatchTable(Write(package), 777, loaded), PatchReadResult::Ok);
    EXPECT_EQ(FieldText(loaded.entries[0].name), std::string(260, 'n'));
}

TEST_F(PackageReaderTest, ReadsADatSubTableWithItsBlocks) {
    const std::vector<uint8_t> dat = BuildDatPayload({
        {Same, "a.tga", 0, 10, {}, {}},
        {Diff, "tga\\b.tga", 10, 20, test::Bytes("patch"), {}},
        {Add, "c.tga", 30, 0, {}, {}},
    });
    const std::string path = Write(BuildPackage(
        {{Delete, "old.txt", test::Bytes("skip"), {}, {}, {}}, {Dat, "data.dat", dat, {}, {}, {}}}));
    LoadedPackage package;
    ASSERT_EQ(ReadPatchTable(path, 777, package), PatchReadResult::Ok);
    DatSubTable table;
    // The sub-table lies behind the 20 header bytes, two records of 300 bytes and the 4 bytes of
    // the first payload: 777 + 620 + 4 = 1401.
    ASSERT_TRUE(ReadDatSubTable(path, PayloadOffsetOf(777, package.entries, 1), table));
    ASSERT_EQ(table.records.size(), 3u);
    ASSERT_EQ(table.blocks.size(), 3u);
    EXPECT_EQ(FieldText(table.records[1].record.name), "tga\\b.tga");
    EXPECT_EQ(table.records[1].record.offset, 10);
    // A member without bytes still gets its own empty block, so blocks[i] belongs to records[i]
    // throughout.
    EXPECT_TRUE(table.blocks[0].empty());
    EXPECT_EQ(table.blocks[1], test::Bytes("patch"));
    EXPECT_TRUE(table.blocks[2].empty());

    DatSubTable empty;
    // The payload stands at 777 without a package around it, since this reader needs only a path
    // and an offset. A count of zero is a valid table.
    ASSERT_TRUE(ReadDatSubTable(Write(BuildDatPayload({})), 777, empty));
    EXPECT_TRUE(empty.records.empty());
    EXPECT_TRUE(empty.blocks.empty());
}

TEST_F(PackageReaderTest, ADamagedSubTableGivesNothing) {
    const std::vector<uint8_t> good =
        BuildDatPayload({{Diff, "a", 0, 3, test::Bytes("abc"), {}}, {Add, "b", 3, 2, test::Bytes("de"), {}}});
    std::vector<uint8_t> hugeCount = good;
    // Byte 3 is the top byte of the little-endian count: 0x7F makes it huge but positive, 0xFF
    // makes it negative.
    hugeCount[3] = 0x7F;  // 2 + 0x7F000000 sub-entries
    std::vector<uint8_t> negativeCount = good;
    negativeCount[3] = 0xFF;
    // The whole payload is 4 + 2 x 144 + 5 = 297 bytes. Cut to 100 bytes it ends inside the first
    // sub-entry, and without its last byte only the second block is short. Records that were read
    // well before the damage showed must not be handed out either.
    struct Case {
        const char* what;
        std::vector<uint8_t> payload;
        int32_t offset;
    } cases[] = {
        {"cut inside the last block", std::vector<uint8_t>(good.begin(), good.end() - 1), 777},
        {"cut inside the sub-table", std::vector<uint8_t>(good.begin(), good.begin() + 100), 777},
        {"count only half there", std::vector<uint8_t>(good.begin(), good.begin() + 2), 777},
        {"count larger than the file", hugeCount, 777},
        {"negative count", negativeCount, 777},
        {"negative deltaSize", BuildDatPayload({{Diff, "a", 0, 3, test::Bytes("abc"), -3}}), 777},
        {"deltaSize beyond the file", BuildDatPayload({{Add, "a", 0, 3, test::Bytes("abc"), 0x7FFFFFFF}}),
         777},
        {"negative offset", good, -1},
    };
    for (const Case& c : cases) {
        DatSubTable table;
        EXPECT_FALSE(ReadDatSubTable(Write(c.payload), c.offset, table)) << c.what;
        EXPECT_TRUE(table.records.empty() && table.blocks.empty()) << c.what;
        DatSubTableCursor cursor;
        // The cursor has to refuse the same payloads when it is opened, not only later when its
        // blocks are asked for.
        EXPECT_FALSE(OpenDatSubTable(Write(c.payload), c.offset, cursor)) << c.what;
    }
    DatSubTable table;
    EXPECT_FALSE(ReadDatSubTable(dir_.internal("missing.exe"), 0, table));
    // A signature behind the payload changes nothing.
    std::vector<uint8_t> signature(64, 0xEE);
    // Reuses the table of the failed call above; a successful read must fill it all the same.
    EXPECT_TRUE(ReadDatSubTable(Write(good, signature), 777, table));
    EXPECT_EQ(table.blocks[1], test::Bytes("de"));
}

}  // namespace
}  // namespace orv
