/*
 * Pins the byte layout of the package records. Byte arrays are filled by hand at fixed offsets and
 * decoded, so a moved or resized field fails here before it can misread a real package. The other
 * tests cover the text fields, the magic, the display names in code page 936 and the sums that
 * turn payload sizes into file offsets.
 */
#include "package/PackageRecords.h"

#include <gtest/gtest.h>

#include <cstring>

#include "package/PayloadOffsets.h"
#include "platform/CodePage936.h"

namespace orv {
namespace {

TEST(PackageRecords, EntryFieldsSitAtTheirByteOffsets) {
    uint8_t bytes[kPatchEntrySize] = {};
    bytes[0] = 5;                                             // method
    std::memcpy(bytes + 4, "data.dat", 8);                    // name
    bytes[264] = 0xAA;                                        // oldMd5[0]
    bytes[279] = 0xAB;                                        // oldMd5[15]
    bytes[280] = 0xBA;                                        // newMd5[0]
    // Little-endian: 0x22 + 0xBB x 256 + 0x04 x 65536 = 34 + 47872 + 262144 = 310050.
    bytes[296] = 0x22, bytes[297] = 0xBB, bytes[298] = 0x04;  // payloadSize 310050
    const PatchEntry entry = DecodePatchEntry(bytes);
    EXPECT_EQ(entry.method, Dat);
    EXPECT_EQ(FieldText(entry.name), "data.dat");
    EXPECT_EQ(entry.oldMd5[0], 0xAA);
    EXPECT_EQ(entry.oldMd5[15], 0xAB);
    EXPECT_EQ(entry.newMd5[0], 0xBA);
    EXPECT_EQ(entry.payloadSize, 0x04BB22);

    // This array is not initialised, so the comparison holds only if the encoder writes all 300
    // bytes, zeros included.
    uint8_t again[kPatchEntrySize];
    EncodePatchEntry(entry, again);
    EXPECT_EQ(std::memcmp(bytes, again, sizeof bytes), 0);
}

TEST(PackageRecords, SubEntryEmbedsTheIndexRecordAtByteEight) {
    uint8_t bytes[kDatSubEntrySize] = {};
    bytes[0] = 1;
    bytes[4] = 0xF4, bytes[5] = 0x01;  // deltaSize 500
    std::memcpy(bytes + 8, "tga\\a.tga", 9);
    // The record starts at 8 and its name takes 128 bytes, which puts the offset at 136 and the
    // size at 140. Four bytes of 0xFF must decode as -1, so the size is signed.
    bytes[136] = 0x10;                                                           // record.offset 16
    bytes[140] = 0xFF, bytes[141] = 0xFF, bytes[142] = 0xFF, bytes[143] = 0xFF;  // record.size -1
    const DatSubEntry sub = DecodeDatSubEntry(bytes);
    EXPECT_EQ(sub.method, Diff);
    EXPECT_EQ(sub.deltaSize, 500);
    EXPECT_EQ(FieldText(sub.record.name), "tga\\a.tga");
    EXPECT_EQ(sub.record.offset, 16);
    EXPECT_EQ(sub.record.size, -1);
}

TEST(PackageRecords, NameFieldEndsAtTheFirstZeroAndNeverPastTheField) {
    char field[kMemberNameSize];
    std::memset(field, 'x', sizeof field);
    EXPECT_EQ(FieldText(field), std::string(kMemberNameSize, 'x'));  // no terminator at all
    field[3] = '\0';
    EXPECT_EQ(FieldText(field), "xxx");  // stale bytes behind the zero change nothing
    // One byte of the 128 is kept for the terminator, so 127 characters are the longest text. A
    // refused text leaves the field as it was, which the last line checks.
    EXPECT_TRUE(SetFieldText(field, std::string(127, 'n')));
    EXPECT_FALSE(SetFieldText(field, std::string(128, 'n')));
    EXPECT_EQ(FieldText(field), std::string(127, 'n'));
}

TEST(PackageRecords, MagicIsTheEightLettersAndAZeroByte) {
    struct Case {
        const char* bytes;  // 16 bytes
        bool accepted;
    } cases[] = {
        {"orvpatch\0\0\0\0\0\0\0\0", true},  {"orvpatch\0garbage", true},  // bytes 9 to 15 are not looked at
        {"orvpatch\1\0\0\0\0\0\0\0", false}, {"orvpatcH\0\0\0\0\0\0\0\0", false},
        {"ORVPATCH\0\0\0\0\0\0\0\0", false},
    };
    for (const Case& c : cases) {
        PatchHeader header{};
        std::memcpy(header.magic, c.bytes, 16);
        EXPECT_EQ(HasPackageMagic(header), c.accepted) << c.bytes;
    }
}

TEST(PackageRecords, MethodDisplayNamesConvertToGbk) {
    // The method number is the index into the table of names. ASCII characters such as the
    // brackets stay single bytes among the two-byte ones.
    EXPECT_EQ(Gbk(UpdateMethodNames[Same]), "\xCF\xE0\xCD\xAC");
    EXPECT_EQ(Gbk(UpdateMethodNames[Diff]), "\xD0\xDE\xB8\xC4(\xB2\xEE\xD2\xEC)");
    EXPECT_EQ(Gbk(UpdateMethodNames[Dat]), "dat\xB7\xBD\xCA\xBD\xB8\xFC\xD0\xC2");
}

TEST(PayloadOffsets, FollowTheRunningSumOfEveryEntry) {
    // A Diff of 310178 bytes, then the version file's Replace of 130 bytes, at P = 1000.
    std::vector<PatchEntry> entries(2);
    entries[0].payloadSize = 310178;
    entries[1].payloadSize = 130;
    const int32_t p = 1000;
    // The header takes 20 bytes and each record 300, so two entries end at 620. The first payload
    // adds 310178 and gives 310798, the second adds 130 and gives 310928.
    EXPECT_EQ(PayloadAreaStart(p, 2), p + 620);
    EXPECT_EQ(PayloadOffsetOf(p, entries, 0), p + 620);
    EXPECT_EQ(PayloadOffsetOf(p, entries, 1), p + 310798);
    EXPECT_EQ(PayloadOffsetOf(p, entries, 2), p + 310928);  // the end of the payload area
    EXPECT_EQ(NextPayloadOffset(p + 620, 0), p + 620);      // an empty payload takes no room
}

}  // namespace
}  // namespace orv
