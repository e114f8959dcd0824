#include "patching/apply/OldImage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "tests/support/TempDir.h"

namespace orv {
namespace {

using test::RandomBytes;
using test::TempDir;

// All length bytes from position on, asked for as the applier asks: piece after piece.
std::vector<uint8_t> ReadRange(OldImage& old, int32_t position, int32_t length) {
    std::vector<uint8_t> bytes;
    while (length > 0) {
        int32_t available = 0;
        const uint8_t* piece = old.Bytes(position, length, available);
        if (piece == nullptr) {
            ADD_FAILURE() << "no bytes at " << position;
            break;
        }
        EXPECT_GT(available, 0);
        EXPECT_LE(available, length);
        bytes.insert(bytes.end(), piece, piece + available);
        position += available;
        length -= available;
    }
    return bytes;
}

// The tuples of a patch jump forward and back, ask for one byte or for more than the window
// holds, and reach the file's last byte: every range comes back as the file has it.
TEST(OldFileWindow, GivesEveryRangeAsTheFileHasIt) {
    TempDir dir;
    const std::vector<uint8_t> content = RandomBytes(700000, 31);
    test::WriteBytes(dir.host("old.bin"), content);
    OldFileWindow old;
    ASSERT_TRUE(old.Open(dir.internal("old.bin")).ok());
    EXPECT_EQ(old.Size(), 700000);
    struct Range {
        int32_t position;
        int32_t length;
    } ranges[] = {
        {0, 1},       {1, 4000},        {100, 50},    // back inside what was just read
        {500000, 10}, {400000, 300000},               // forward, then back and longer than the window
        {699999, 1},  {0, 700000},      {262143, 3},  // the last byte; the whole file; a window's edge
    };
    for (const Range& r : ranges) {
        const std::vector<uint8_t> expected(content.begin() + r.position,
                                            content.begin() + r.position + r.length);
        EXPECT_TRUE(ReadRange(old, r.position, r.length) == expected) << r.position << "+" << r.length;
    }
    EXPECT_TRUE(old.Close());
}

TEST(OldFileWindow, EmptyPathIsAnEmptyImage) {
    OldFileWindow old;
    EXPECT_TRUE(old.Open("").ok());
    EXPECT_EQ(old.Size(), 0);
    EXPECT_TRUE(old.Close());
}

// A file that cannot be opened, and one that is cut short while it is read, are reported with
// the old file's path, as the console shows it.
TEST(OldFileWindow, ReportsAFileItCannotReadByItsPath) {
    TempDir dir;
    OldFileWindow missing;
    const DeltaResult opened = missing.Open(dir.internal("missing.bin"));
    EXPECT_EQ(opened.error, DeltaError::OldFileUnread);
    EXPECT_EQ(DeltaErrorText(opened), dir.internal("missing.bin"));

    test::WriteBytes(dir.host("old.bin"), RandomBytes(100000, 32));
    OldFileWindow old;
    ASSERT_TRUE(old.Open(dir.internal("old.bin")).ok());
    ASSERT_EQ(::truncate(dir.host("old.bin").c_str(), 50000), 0);
    int32_t available = 0;
    EXPECT_NE(old.Bytes(0, 1000, available), nullptr);
    EXPECT_EQ(old.Bytes(60000, 1000, available), nullptr);
    EXPECT_EQ(DeltaErrorText(old.ReadFailure()), dir.internal("old.bin"));
}

}  // namespace
}  // namespace orv
