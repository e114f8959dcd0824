/*
 * Builds small patcher files in a temporary directory and compares the information report made
 * from them with the expected bytes. The fixture's Report writes 777 filler bytes, puts the
 * package behind them and hands path and offset to the report builder; the same call fills
 * loaded_, which some tests read afterwards. Long expected texts are put together from Head and
 * the entry blocks, and Expected then brings them into the report's encoding, so a missing blank
 * line or a wrong figure fails the comparison.
 */
#include "package/InformationReport.h"

#include <gtest/gtest.h>

#include "package/PackageMessages.h"
#include "platform/CodePage936.h"
#include "tests/support/PackageWriter.h"
#include "tests/support/TempDir.h"

namespace orv {
namespace {

using test::BuildDatPayload;
using test::BuildPackage;
using test::EntrySpec;
using test::TempDir;

const std::string kSep(104, '-');
// Serves twice: as the package offset handed to the report, and as the size the report prints for
// the executable.
constexpr int32_t kP = 777;

// The expected texts are written in UTF-8 with LF here and compared as code page 936 with CR LF.
std::string Expected(const std::string& utf8) {
    std::string crlf;
    for (char c : utf8) {
        // Going byte by byte is enough, because no byte of a multi-byte UTF-8 character can equal
        // LF.
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return Gbk(crlf.c_str());
}

// The heading says Patcher.exe although Report writes the file as Orvanta_1.0_1.1.run, so the name
// on disk does not show in the text.
std::string Head(int entryCount) {
    return "文件信息：\n" + kSep + "\nPatcher.exe 大小：777 字节\n\n\n补丁文件：" +
           std::to_string(entryCount) + "\n" + kSep + "\n";
}

// The bytes count up from first, so a swapped or shifted digest shows in the hex text:
// Digest(0x10) prints as 10, 11, 12 and so on up to 1f.
Md5Digest Digest(uint8_t first) {
    Md5Digest d{};
    for (size_t i = 0; i < d.size(); ++i)
        d[i] = static_cast<uint8_t>(first + i);
    return d;
}

class InformationReportTest : public ::testing::Test {
  protected:
    std::string Report(const std::vector<uint8_t>& package) {
        std::vector<uint8_t> bytes(kP, 'M');
        test::Append(bytes, package);
        test::WriteBytes(dir_.host("Orvanta_1.0_1.1.run"), bytes);
        return BuildInformationReport({dir_.internal("Orvanta_1.0_1.1.run"), kP}, loaded_);
    }
    TempDir dir_;
    LoadedPackage loaded_;
};

TEST_F(InformationReportTest, TitleAndLabelsAreGbkBytes) {
    const std::string text = Report(BuildPackage({{Add, "a", {}, {}, {}, {}}}));
    // Five characters of two bytes each, then CR LF, make the 12 bytes.
    EXPECT_EQ(text.substr(0, 12), "\xCE\xC4\xBC\xFE\xD0\xC5\xCF\xA2\xA3\xBA\r\n");  // 文件信息：
    EXPECT_NE(text.find("\r\n\xB8\xFC\xD0\xC2\xB0\xEC\xB7\xA8\xA3\xBA\xD0\xC2\xD4\xF6\r\n"),
              std::string::npos);  // 更新办法：新增
}

TEST_F(InformationReportTest, AnEmptyPackageListsOnlyItsFigures) {
    EXPECT_EQ(Report(BuildPackage({})), Expected(Head(0)));
    EXPECT_TRUE(loaded_.entries.empty());
    EXPECT_EQ(loaded_.header.entryCount, 0);
}

TEST_F(InformationReportTest, ListsAVersionFileReplacement) {
    const std::vector<uint8_t> payload(130, 'p');
    const std::string text =
        Report(BuildPackage({{Replace, "config\\current_version.ini", payload, {}, Digest(0xf0), {}}}));
    EXPECT_EQ(text, Expected(Head(1) + "[1] config\\current_version.ini\n"
                                       "更新办法：修改(替换)\n"
                                       "Old MD5：00000000000000000000000000000000\n"
                                       "New MD5：f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff\n"
                                       "差异大小：130 字节\n"
                                       "\n"));
    ASSERT_EQ(loaded_.entries.size(), 1u);  // the caller now holds the package
    EXPECT_EQ(FieldText(loaded_.entries[0].name), "config\\current_version.ini");
}

TEST_F(InformationReportTest, ListsOnlyTheChangedMembersOfAnArchiveKeepingTheirNumbers) {
    // The payload is a count of 4 bytes, three sub-entries of 144 bytes and 500 block bytes, which
    // gives the 936 in the text. The Same member and the Add without bytes are left out of the
    // list, yet the count stays 3 and the Diff keeps its index 1. Members are numbered from 0, the
    // package's own entries from 1.
    const std::vector<uint8_t> dat = BuildDatPayload({
        {Same, "a.tga", 0, 100, {}, {}},
        {Diff, "tga\\b.tga", 100, 2048, std::vector<uint8_t>(500, 'd'), {}},
        {Add, "c.tga", 2148, 0, {}, {}},
    });
    const std::string text = Report(BuildPackage({{Same, "readme.txt", test::Bytes("xyz"), {}, {}, {}},
                                                  {Dat, "data.dat", dat, Digest(0), Digest(0x10), {}}}));
    EXPECT_EQ(text, Expected(Head(2) + "[1] readme.txt\n"
                                       "更新办法：相同\n"
                                       "Old MD5：00000000000000000000000000000000\n"
                                       "New MD5：00000000000000000000000000000000\n"
                                       "差异大小：3 字节\n"
                                       "\n"
                                       "[2] data.dat\n"
                                       "更新办法：dat方式更新\n"
                                       "Old MD5：000102030405060708090a0b0c0d0e0f\n"
                                       "New MD5：101112131415161718191a1b1c1d1e1f\n"
                                       "差异大小：936 字节\n"
                                       "内含文件数：3\n"
                                       "\n"
                                       "    [1] tga\\b.tga\n"
                                       "    更新办法：修改(差异)\n"
                                       "    文件大小：2048 字节\n"
                                       "    差异大小：500 字节\n"
                                       "\n"));
}

TEST_F(InformationReportTest, ACutArchivePayloadCostsOnlyItsMemberList) {
    // The first archive's sub-table promises a block far larger than the file holds. The entries
    // behind it must still be found at their own offsets: the second archive lists its member.
    std::vector<uint8_t> cut = BuildDatPayload({{Add, "big.tga", 0, 9, test::Bytes("0123456789"), 100000}});
    const std::vector<uint8_t> obj = BuildDatPayload({{Add, "o\\x.obj", 0, 9, test::Bytes("12345"), {}}});
    const std::string text = Report(BuildPackage({
        {Delete, "old.txt", test::Bytes("junk"), {}, {}, {}},
        {Dat, "data.dat", cut, {}, {}, {}},
        {Dat, "obj.dat", obj, {}, {}, {}},
        {7, "strange.bin", {}, {}, {}, {}},
    }));
    const std::string zeros = "00000000000000000000000000000000";
    // The failure line takes the place of the member count and the list, and no blank line follows
    // it, so [3] starts on the very next line. Method 7 has no display name and is shown by its
    // number.
    EXPECT_EQ(text,
              Expected(Head(4) + "[1] old.txt\n更新办法：删除\nOld MD5：" + zeros + "\nNew MD5：" + zeros +
                       "\n差异大小：4 字节\n\n"
                       "[2] data.dat\n更新办法：dat方式更新\nOld MD5：" +
                       zeros + "\nNew MD5：" + zeros +
                       "\n差异大小：158 字节\n"
                       "    读取 dat 差异数据失败 ！\n"
                       "[3] obj.dat\n更新办法：dat方式更新\nOld MD5：" +
                       zeros + "\nNew MD5：" + zeros +
                       "\n差异大小：153 字节\n"
                       "内含文件数：1\n\n"
                       "    [0] o\\x.obj\n    更新办法：新增\n    文件大小：9 字节\n    差异大小：5 字节\n\n"
                       "[4] strange.bin\n更新办法：未知方式(7)\nOld MD5：" +
                       zeros + "\nNew MD5：" + zeros + "\n差异大小：0 字节\n\n"));
}

TEST_F(InformationReportTest, ShowsUnknownSubEntryMethodsByNumber) {
    const std::vector<uint8_t> dat = BuildDatPayload({{-3, "m", 0, 1, test::Bytes("q"), {}}});
    const std::string text = Report(BuildPackage({{Dat, "obj.dat", dat, {}, {}, {}}}));
    // The method is a signed number, so -3 must appear with its sign.
    EXPECT_NE(text.find(Gbk("    [0] m\r\n    更新办法：未知方式(-3)\r\n")), std::string::npos);
}

TEST_F(InformationReportTest, ADamagedPackageShowsOnlyTheDamageMessage) {
    std::vector<uint8_t> package = BuildPackage({{Add, "a", {}, {}, {}, {}}});
    package[0] = 'X';
    // One wrong letter in the magic reduces the whole report to this message, without heading,
    // figures or line end.
    EXPECT_EQ(Report(package), Gbk("非常抱歉，更新失败，补丁文件已损坏，请重新下载。"));
    EXPECT_EQ(Report(package), PackageDamagedText());
    EXPECT_TRUE(loaded_.entries.empty());
}

}  // namespace
}  // namespace orv
