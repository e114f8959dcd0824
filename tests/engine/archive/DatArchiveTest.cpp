/*
 * Runs archive rebuilds and expansions on real files in a temporary directory and compares what
 * they leave there with archives built by the test helpers. For a rebuild, a test writes the old
 * data.dat, builds a payload of sub-entries and hands it to the fixture, which stores it in a
 * patcher file and calls UpdateDatArchive to produce data.dat_tmp. The old archive must be on disk
 * before that call. Expansion tests need no payload and look at the member files that appear below
 * the install directory. Failure cases check the result code and also that no partial output stays
 * behind.
 */
#include "engine/DetailCodes.h"
#include "engine/EntryDirectories.h"
#include "engine/archive/DatArchiveExpand.h"
#include "engine/archive/DatArchiveRebuild.h"
#include "package/DatArchiveFormat.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/ByteOrder.h"
#include "platform/FileSystem.h"
#include "tests/support/ArchiveWriter.h"
#include "tests/support/DeltaWriter.h"
#include "tests/support/PackageWriter.h"
#include "tests/support/TempDir.h"

namespace orv {
namespace {

using test::Exists;

using test::ArchiveMember;
using test::BuildArchive;
using test::Bytes;
using test::SubEntrySpec;

// The payload starts behind this many filler bytes, so code that ignored the offset it is given
// would read 'M' bytes where the sub-table should be.
constexpr int32_t kPayloadOffset = 100;

// The install directory is "client" inside the temporary directory, and patcher.run lies beside
// it, not in it. A file written one level above the install directory therefore still lands inside
// dir_, where a test can see it.
class DatArchiveTest : public ::testing::Test {
  protected:
    // A fatal failure here keeps GoogleTest from running the test body, so the tests can rely on
    // the directory being there.
    void SetUp() override { ASSERT_TRUE(std::filesystem::create_directory(dir_.host("client"))); }

    // Host paths, with forward slashes, are for the test's own file access. The code under test
    // gets the form InstallDir returns, whose trailing backslash lets a file name be appended
    // directly.
    std::string Host(const std::string& name) const { return dir_.host("client/" + name); }
    std::string InstallDir() const { return dir_.internal("client") + "\\"; }

    // Each call writes patcher.run again, so a job returned earlier then refers to the new
    // payload. Fields other than the two paths keep their defaults.
    PatchJob Job(const std::vector<uint8_t>& datPayload) {
        std::vector<uint8_t> patcher(kPayloadOffset, 'M');
        test::Append(patcher, datPayload);
        test::WriteBytes(dir_.host("patcher.run"), patcher);
        PatchJob job;
        job.packagePath = dir_.internal("patcher.run");
        job.installDir = InstallDir();
        return job;
    }

    // Leaves the result in data.dat_tmp without moving it over data.dat, so a test can compare the
    // old and the new archive after the same run.
    int32_t Rebuild(const std::vector<uint8_t>& datPayload) {
        return UpdateDatArchive(InstallDir() + "data.dat_tmp", InstallDir() + "data.dat", Job(datPayload),
                                kPayloadOffset);
    }

    test::TempDir dir_;
};

// Sub-entries for the members of the new archive, with offsets as a rebuild lays them out.
std::vector<SubEntrySpec> Layout(std::vector<SubEntrySpec> subs, const std::vector<ArchiveMember>& target) {
    // Offsets are a running sum that starts at 0, the beginning of the data area and not of the
    // file. Members of 19, 13 and 2621440 bytes get the offsets 0, 19 and 32, and the next one
    // starts at 2621472. The target needs at least as many members as there are sub-entries,
    // because both are read with the same index.
    int32_t offset = 0;
    for (size_t i = 0; i < subs.size(); ++i) {
        subs[i].name = target[i].name;
        subs[i].offset = offset;
        subs[i].size = static_cast<int32_t>(target[i].content.size());
        offset += subs[i].size;
    }
    return subs;
}

// The count takes the first 4 bytes and the record follows it. The name begins the record and the
// size lies 132 bytes into it, so the size word is at byte 136 of the file.
TEST_F(DatArchiveTest, MasksTheCountAndEveryIndexWord) {
    const std::vector<uint8_t> archive = BuildArchive({{"abcd", Bytes("xy")}});
    EXPECT_EQ(ReadLe32(archive.data()), 1u ^ DAT_ARCHIVE_MASK);
    EXPECT_EQ(ReadLe32(archive.data() + 4),
              ReadLe32(reinterpret_cast<const uint8_t*>("abcd")) ^ DAT_ARCHIVE_MASK);
    EXPECT_EQ(ReadLe32(archive.data() + 4 + 132), 2u ^ DAT_ARCHIVE_MASK);            // size
    EXPECT_EQ(std::vector<uint8_t>(archive.end() - 2, archive.end()), Bytes("xy"));  // data stays plain
}

// The new order differs from the old one, and gone.tga is dropped simply by having no sub-entry.
// Kept and patched members must therefore be found by name, not by position.
TEST_F(DatArchiveTest, RebuildsSameDiffAndAddMembersIntoTheExpectedArchive) {
    const std::vector<uint8_t> oldB(20000, 'b');
    // The delta has to change a byte in place and also lengthen the member, from 20000 to 20300
    // bytes, so old and new sizes cannot be mixed up unnoticed.
    std::vector<uint8_t> newB = oldB;
    newB[5000] = 'X';
    newB.insert(newB.end(), 300, 'y');
    const std::vector<uint8_t> large = test::RandomBytes((5 << 20) / 2, 7);  // copied in several pieces
    const std::vector<ArchiveMember> old = {{"tga\\a.tga", Bytes("kept as it is")},
                                            {"large.bin", large},
                                            {"b.obj", oldB},
                                            {"gone.tga", Bytes("dropped")},
                                            {"c.tga", Bytes("kept, moved forward")}};
    const std::vector<ArchiveMember> target = {{"c.tga", Bytes("kept, moved forward")},
                                               {"tga\\a.tga", Bytes("kept as it is")},
                                               {"large.bin", large},
                                               {"b.obj", newB},
                                               {"d.txt", Bytes("added")}};
    test::WriteBytes(Host("data.dat"), BuildArchive(old));
    // A tmp directory that already holds a file must come through untouched: the checks at the end
    // want the same content and exactly one entry in it.
    ASSERT_TRUE(std::filesystem::create_directory(Host("tmp")));
    test::WriteBytes(Host("tmp/1.tmp"), Bytes("the client's own file"));

    // Only method and delta are given here; Layout fills in name, offset and size. The order must
    // match that of target, since the two are paired by position.
    const std::vector<uint8_t> payload =
        test::BuildDatPayload(Layout({{Same, "", 0, 0, {}, {}},
                                      {Same, "", 0, 0, {}, {}},
                                      {Same, "", 0, 0, {}, {}},
                                      {Diff, "", 0, 0, test::MakeBsdiffPatch(oldB, newB), {}},
                                      {Add, "", 0, 0, test::BuildReplacePatch(Bytes("added")), {}}},
                                     target));
    testing::internal::CaptureStdout();
    EXPECT_EQ(Rebuild(payload), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(test::ReadBytes(Host("data.dat_tmp")) == BuildArchive(target));
    EXPECT_TRUE(test::ReadBytes(Host("data.dat")) == BuildArchive(old));  // only ever read
    EXPECT_EQ(test::ReadBytes(Host("tmp/1.tmp")), Bytes("the client's own file"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Host("tmp")), {}), 1);
}

// An archive's data area may reach 2 GiB, so its members may lie beyond 2 GiB into the file, where
// a seek that takes a long (32 bits on Windows) cannot go. The file is sparse.
TEST_F(DatArchiveTest, RebuildsFromMembersBeyondTwoGibibytesIntoTheFile) {
    std::vector<DatIndexRecord> records;
    for (int i = 0; i < 98; ++i)  // an index large enough that the data area starts behind 13 KB
        records.push_back(test::MakeRecord("small" + std::to_string(i), 0, 1));
    // Both offsets still fit an int32_t, being 8192 and 4096 below 2^31, but they count from the
    // data area. Its start, more than 13 KB into the file, pushes the real positions past 2^31.
    const int32_t keptOffset = 0x7FFFE000, patchedOffset = 0x7FFFF000;
    const std::vector<uint8_t> kept = test::RandomBytes(3000, 1), oldPatched = test::RandomBytes(3000, 2);
    std::vector<uint8_t> newPatched = oldPatched;
    newPatched[1000] ^= 0x55;
    records.push_back(test::MakeRecord("kept.bin", keptOffset, 3000));
    records.push_back(test::MakeRecord("patched.bin", patchedOffset, 3000));
    const std::vector<uint8_t> head = test::BuildArchiveFromRecords(records, {});
    {
        File archive = OpenFile(InstallDir() + "data.dat", "wb");
        ASSERT_TRUE(archive);
        ASSERT_EQ(std::fwrite(head.data(), 1, head.size(), archive.get()), head.size());
        ASSERT_TRUE(SeekFileTo(archive.get(), static_cast<int64_t>(head.size()) + keptOffset));
        ASSERT_EQ(std::fwrite(kept.data(), 1, kept.size(), archive.get()), kept.size());
        ASSERT_TRUE(SeekFileTo(archive.get(), static_cast<int64_t>(head.size()) + patchedOffset));
        ASSERT_EQ(std::fwrite(oldPatched.data(), 1, oldPatched.size(), archive.get()), oldPatched.size());
        // Closing flushes the buffered bytes, so the rebuild finds the whole archive; a write that
        // fails this late is caught here too.
        ASSERT_TRUE(archive.Close());
    }
    // The two members appear in the opposite order to their places in the old file, and the 98
    // small ones are left out.
    const std::vector<ArchiveMember> target = {{"patched.bin", newPatched}, {"kept.bin", kept}};
    const std::vector<uint8_t> payload = test::BuildDatPayload(Layout(
        {{Diff, "", 0, 0, test::MakeBsdiffPatch(oldPatched, newPatched), {}}, {Same, "", 0, 0, {}, {}}}, target));
    EXPECT_EQ(Rebuild(payload), 0);
    EXPECT_TRUE(test::ReadBytes(Host("data.dat_tmp")) == BuildArchive(target));
}

// Covers sub-tables at the edge of what is valid. For the duplicate names, both the copy and the
// delta must start from "first": taking "second" would give other bytes in the first member and a
// wrong base for the patch. The new archive may itself hold the same name twice.
TEST_F(DatArchiveTest, RebuildsEdgeSubTables) {
    const std::vector<ArchiveMember> old = {{"dup", Bytes("first")}, {"dup", Bytes("second")}};
    test::WriteBytes(Host("data.dat"), BuildArchive(old));
    struct Case {
        const char* what;
        std::vector<uint8_t> payload;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"zero members: the masked count alone", test::BuildDatPayload({}), BuildArchive({})},
        {"an empty added member", test::BuildDatPayload({{Add, "e", 0, 0, {}, 0}}),
         BuildArchive({{"e", {}}})},
        {"duplicate names: the first one is used",
         test::BuildDatPayload(
             Layout({{Same, "", 0, 0, {}, {}},
                     {Diff, "", 0, 0, test::MakeBsdiffPatch(Bytes("first"), Bytes("firsT!")), {}}},
                    {{"dup", Bytes("first")}, {"dup", Bytes("firsT!")}})),
         BuildArchive({{"dup", Bytes("first")}, {"dup", Bytes("firsT!")}})},
    };
    // The cases share one directory, so from the second on data.dat_tmp still holds the previous
    // result and has to be replaced, not extended.
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(Rebuild(c.payload), 0) << c.what;
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(test::ReadBytes(Host("data.dat_tmp")) == c.expected) << c.what;
        EXPECT_FALSE(Exists(Host("tmp"))) << c.what;  // no scratch files at all
    }
}

// The failing sub-entry stands between two good ones, so a member comes before the failure and
// another is still to come. A missing old member gives DAT_ERR_EXTRACT even where the delta is
// empty or could not be applied, and the three other methods are refused although "b" exists.
TEST_F(DatArchiveTest, StopsAtTheFirstFailingMemberAndRemovesWhatItWrote) {
    test::WriteBytes(Host("data.dat"), BuildArchive({{"a", Bytes("AAA")}, {"b", Bytes("BBB")}}));
    ASSERT_TRUE(std::filesystem::create_directory(Host("tmp")));
    test::WriteBytes(Host("tmp/1.tmp"), Bytes("the client's own file"));
    // All members are 3 bytes long, which puts them at the offsets 0, 3 and 6.
    auto twoMembers = [](SubEntrySpec second) {
        return test::BuildDatPayload({{Same, "a", 0, 3, {}, {}}, second, {Same, "b", 6, 3, {}, {}}});
    };
    struct Case {
        const char* what;
        SubEntrySpec second;
        int32_t result;
    } cases[] = {
        {"a carried-over member that is not there", {Same, "missing", 3, 3, {}, {}}, DAT_ERR_EXTRACT},
        {"a patched member that is not there", {Diff, "missing", 3, 3, Bytes("x"), {}}, DAT_ERR_EXTRACT},
        {"a patched member without a delta that is not there",
         {Diff, "missing", 3, 3, {}, {}},
         DAT_ERR_EXTRACT},
        {"method Replace", {Replace, "b", 3, 3, Bytes("x"), {}}, DAT_ERR_SUBMETHOD},
        {"method Delete", {Delete, "b", 3, 3, {}, {}}, DAT_ERR_SUBMETHOD},
        {"method Dat", {Dat, "b", 3, 3, {}, {}}, DAT_ERR_SUBMETHOD},
        {"a delta that does not apply",
         {Diff, "b", 3, 3, Bytes("not a delta at all, but long enough"), {}},
         DAT_FAILED},
        {"an added member whose delta does not apply", {Add, "n", 3, 3, Bytes("BSDIFF40"), {}}, DAT_FAILED},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        // An output file from before the run must be gone after the failure as well, so the test
        // plants one for each case.
        test::WriteBytes(Host("data.dat_tmp"), Bytes("left by an earlier run"));
        EXPECT_EQ(Rebuild(twoMembers(c.second)), c.result) << c.what;
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(Exists(Host("data.dat_tmp"))) << c.what;
        EXPECT_TRUE(test::ReadBytes(Host("data.dat")) ==
                    BuildArchive({{"a", Bytes("AAA")}, {"b", Bytes("BBB")}}));
        EXPECT_EQ(test::ReadBytes(Host("tmp/1.tmp")), Bytes("the client's own file")) << c.what;
    }
}

// A patch from oldContent to newContent of the same size: one control tuple, all diff bytes.
std::vector<uint8_t> SameSizePatch(const std::vector<uint8_t>& oldContent, const std::vector<uint8_t>& newContent) {
    test::HandPatch patch;
    // A bsdiff control tuple says how many diff bytes to add to old bytes, how many extra bytes to
    // copy and how far to move in the old file. One tuple for the full size, with two zeros,
    // covers the whole member.
    patch.control = {static_cast<int64_t>(newContent.size()), 0, 0};
    // The difference wraps modulo 256 and the patcher's addition wraps back: old 0xF0 and new 0x10
    // store 0x20, and 0xF0 + 0x20 ends in 0x10 again. The old content must be at least as long as
    // the new, since it is indexed up to the new size.
    for (size_t i = 0; i < newContent.size(); ++i)
        patch.diff.push_back(static_cast<uint8_t>(newContent[i] - oldContent[i]));
    patch.newSize = static_cast<int64_t>(newContent.size());
    return test::BuildHandPatch(patch);
}

// Patched members are made ahead of the writer; a rebuild must still end at the first member
// that fails, with that member's code and only the messages that member's delta gave.
TEST_F(DatArchiveTest, EndsAtTheFirstFailingMemberInOrderWhileLaterOnesAreMadeAhead) {
    // A long kept member first, so that the patched members behind it are made while it is copied.
    std::vector<ArchiveMember> old = {{"big", test::RandomBytes(6 << 20, 1)}};
    std::vector<SubEntrySpec> patched;
    // Member i differs from its old content in byte i * 50, at most 1950 and so well inside the
    // 4096 bytes. The different seeds give the members different contents.
    for (int i = 0; i < 40; ++i) {
        old.push_back({"m" + std::to_string(i), test::RandomBytes(4096, 100 + i)});
        std::vector<uint8_t> changed = old.back().content;
        changed[i * 50] ^= 0x5A;
        patched.push_back({Diff, old.back().name, 0, 4096, SameSizePatch(old.back().content, changed), {}});
    }
    const std::vector<uint8_t> oldArchive = BuildArchive(old);
    test::WriteBytes(Host("data.dat"), oldArchive);

    // The two broken deltas fail with different messages, "1: Corrupt patch" for this one and
    // "Corrupt patch" for the bad magic, so the captured output tells which of them was reported.
    test::HandPatch emptyControl;  // a control stream without a single tuple
    emptyControl.newSize = 10;
    const SubEntrySpec badControl = {Diff, "m10", 0, 10, test::BuildHandPatch(emptyControl), {}};
    const SubEntrySpec badMagic = {Diff, "m30", 0, 10, Bytes("BSDIFF99 and then some more bytes"), {}};
    // Every case has one failure at patched member 10 and another at member 30. Result and output
    // must be those of member 10, even if the failure at 30 is discovered first. Where member 10
    // fails without a message, the output must stay empty although the delta at 30 is broken.
    struct Case {
        const char* what;
        std::vector<std::pair<int, SubEntrySpec>> changes;  // patched member number, its sub-entry
        int32_t result;
        const char* printed;
    } cases[] = {
        {"two deltas that fail: only the first is reported",
         {{10, badControl}, {30, badMagic}},
         DAT_FAILED,
         "1: Corrupt patch\n"},
        {"a delta that fails behind a missing kept member",
         {{10, {Same, "missing", 0, 1, {}, {}}}, {30, badMagic}},
         DAT_ERR_EXTRACT,
         ""},
        {"a delta that fails behind a patched member that is not there",
         {{10, {Diff, "missing", 0, 1, Bytes("x"), {}}}, {30, badMagic}},
         DAT_ERR_EXTRACT,
         ""},
        {"a delta that fails behind a sub-entry of another method",
         {{10, {Replace, "m10", 0, 1, Bytes("x"), {}}}, {30, badMagic}},
         DAT_ERR_SUBMETHOD,
         ""},
        {"a missing kept member behind a delta that fails",
         {{10, badMagic}, {30, {Same, "missing", 0, 1, {}, {}}}},
         DAT_FAILED,
         "Corrupt patch\n"},
    };
    for (const Case& c : cases) {
        // The patched sub-entries keep offset 0 instead of being laid out. Each case ends in a
        // failure, so no finished archive is compared.
        std::vector<SubEntrySpec> subs = {{Same, "big", 0, 6 << 20, {}, {}}};
        subs.insert(subs.end(), patched.begin(), patched.end());
        // The long kept member occupies subs[0], so patched member 10 is at subs[11].
        for (const auto& [member, sub] : c.changes)
            subs[1 + member] = sub;
        testing::internal::CaptureStdout();
        EXPECT_EQ(Rebuild(test::BuildDatPayload(subs)), c.result) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.what;
        EXPECT_FALSE(Exists(Host("data.dat_tmp"))) << c.what;
        EXPECT_FALSE(Exists(Host("tmp"))) << c.what;
    }
    EXPECT_TRUE(test::ReadBytes(Host("data.dat")) == oldArchive);
}

// More patched and added bytes than are ever made ahead at once, among kept members.
TEST_F(DatArchiveTest, RebuildsMoreThanIsMadeAheadAtOnce) {
    std::vector<ArchiveMember> old, target;
    std::vector<SubEntrySpec> subs;
    // Each round adds a kept, a patched and an added member, 72 in all. The added ones alone come
    // to 24 * 307200 bytes, about 7 MiB.
    for (int i = 0; i < 24; ++i) {
        const std::string name = "member" + std::to_string(i);
        old.push_back({name, test::RandomBytes(1000 + i, i)});
        std::vector<uint8_t> added(300 << 10);
        // The product is taken before the shift: with i = 0, k = 16 gives 48 >> 4 = 3. The pattern
        // depends on i, so results written in the wrong order would show up in the comparison.
        for (size_t k = 0; k < added.size(); ++k)
            added[k] = static_cast<uint8_t>(k * (i + 3) >> 4);
        std::vector<uint8_t> changed = old.back().content;
        changed[i] ^= 1;
        target.push_back(old.back());
        target.push_back({name, changed});  // patched from the old member of its name
        target.push_back({name + ".added", added});
        // These three sub-entries must follow the order of the three target members above, because
        // Layout pairs them by index.
        subs.push_back({Same, "", 0, 0, {}, {}});
        subs.push_back({Diff, "", 0, 0, SameSizePatch(old.back().content, changed), {}});
        subs.push_back({Add, "", 0, 0, test::BuildReplacePatch(added), {}});
    }
    test::WriteBytes(Host("data.dat"), BuildArchive(old));
    testing::internal::CaptureStdout();
    EXPECT_EQ(Rebuild(test::BuildDatPayload(Layout(subs, target))), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(test::ReadBytes(Host("data.dat_tmp")) == BuildArchive(target));
}

// Each case damages just one input: the first two the payload, the other three the old archive. No
// output file and no tmp directory may exist afterwards.
TEST_F(DatArchiveTest, CreatesNothingWhenSubTableOrIndexCannotBeRead) {
    const std::vector<uint8_t> good = test::BuildDatPayload({{Same, "a", 0, 3, {}, {}}});
    // This payload ends in the delta block of "b", so cutting its last byte leaves the records
    // whole and shortens only the block. The payload above ends in its sub-table, where the same
    // cut hits a record.
    const std::vector<uint8_t> withBlock = test::BuildDatPayload(
        {{Same, "a", 0, 3, {}, {}}, {Add, "b", 3, 1, test::BuildReplacePatch(Bytes("B")), {}}});
    const std::vector<uint8_t> archive = BuildArchive({{"a", Bytes("AAA")}});
    struct Case {
        const char* what;
        std::vector<uint8_t> payload;
        std::vector<uint8_t> oldArchive;
        int32_t result;
    } cases[] = {
        {"sub-table cut short", std::vector<uint8_t>(good.begin(), good.end() - 1), archive,
         DAT_ERR_SUBTABLE},
        {"last data block cut short", std::vector<uint8_t>(withBlock.begin(), withBlock.end() - 1), archive,
         DAT_ERR_SUBTABLE},
        {"archive shorter than its count", good, {1, 2}, DAT_ERR_INDEX},
        {"index cut short", good, std::vector<uint8_t>(archive.begin(), archive.begin() + 100),
         DAT_ERR_INDEX},
        {"count larger than the file", good, test::BuildArchiveFromRecords({}, {}), DAT_ERR_INDEX},
    };
    // The count is stored little-endian, so this is bit 28. XOR masking keeps a flipped bit
    // flipped, which turns the count from 0 into 268435456. The index 4 depends on the order of
    // the table above.
    cases[4].oldArchive[3] ^= 0x10;  // about 2^28 records in a 4-byte file
    for (const Case& c : cases) {
        test::WriteBytes(Host("data.dat"), c.oldArchive);
        EXPECT_EQ(Rebuild(c.payload), c.result) << c.what;
        EXPECT_FALSE(Exists(Host("data.dat_tmp"))) << c.what;
        EXPECT_FALSE(Exists(Host("tmp"))) << c.what;
    }
    // With both inputs intact again, the remaining obstacle is the output's missing directory,
    // which gives DAT_FAILED instead of a code for the sub-table or the index.
    test::WriteBytes(Host("data.dat"), archive);
    EXPECT_EQ(UpdateDatArchive(InstallDir() + "no-such-dir\\data.dat_tmp", InstallDir() + "data.dat",
                               Job(good), kPayloadOffset),
              DAT_FAILED);
}

TEST_F(DatArchiveTest, ExpandsOnlyTheTgaDirectoryOfDataDat) {
    test::WriteBytes(Host("data.dat"), BuildArchive({{"tga\\ui\\icon.tga", Bytes("icon")},
                                                     {"TGA\\upper.tga", Bytes("upper")},
                                                     {"tg", Bytes("short")},
                                                     {"tga\\empty.tga", {}}}));
    PatchJob job = Job({});
    EXPECT_EQ(ExpandDatArchive(job, "data.dat"), 0);
    EXPECT_EQ(test::ReadBytes(Host("tga/ui/icon.tga")), Bytes("icon"));
    EXPECT_TRUE(Exists(Host("tga/empty.tga")));
    EXPECT_TRUE(test::ReadBytes(Host("tga/empty.tga")).empty());
    EXPECT_FALSE(Exists(Host("TGA")));
    EXPECT_FALSE(Exists(Host("tg")));
}

// Members of obj.dat need no tga prefix. The record past.obj claims bytes 3 to 103 of a data area
// of 6 bytes, so it fails and leaves no file. two.obj behind it is still written, and the failure
// shows in the result.
TEST_F(DatArchiveTest, ExpandsEveryMemberOfObjDatAndGoesOnAfterAFailure) {
    const std::vector<uint8_t> data = Bytes("onetwo");
    test::WriteBytes(Host("obj.dat"), test::BuildArchiveFromRecords({test::MakeRecord("model\\one.obj", 0, 3),
                                                                     test::MakeRecord("past.obj", 3, 100),
                                                                     test::MakeRecord("two.obj", 3, 3)},
                                                                    data));
    PatchJob job = Job({});
    EXPECT_EQ(ExpandDatArchive(job, "obj.dat"), DAT_ERR_EXTRACT);
    EXPECT_EQ(test::ReadBytes(Host("model/one.obj")), Bytes("one"));
    EXPECT_EQ(test::ReadBytes(Host("two.obj")), Bytes("two"));
    EXPECT_FALSE(Exists(Host("past.obj")));

    // An archive with no members is valid and gives 0, while a file too short for the 4-byte count
    // and a file that does not exist both give DAT_ERR_INDEX.
    test::WriteBytes(Host("obj.dat"), BuildArchive({}));
    EXPECT_EQ(ExpandDatArchive(job, "obj.dat"), 0);
    test::WriteBytes(Host("obj.dat"), {1, 2, 3});
    EXPECT_EQ(ExpandDatArchive(job, "obj.dat"), DAT_ERR_INDEX);
    EXPECT_EQ(ExpandDatArchive(job, "missing.dat"), DAT_ERR_INDEX);
}

// The names in data.dat begin with "tga\" so that they pass the directory filter and the refusal
// has to come from the check of the name. The good member comes last in both archives, which shows
// that a refused name does not stop the rest.
TEST_F(DatArchiveTest, AHostileMemberNameIsWrittenNowhere) {
    test::WriteBytes(Host("data.dat"), BuildArchive({{"tga\\..\\..\\escaped.txt", Bytes("evil")},
                                                     {"tga\\con.tga", Bytes("a device on Windows")},
                                                     {"tga\\ok.tga", Bytes("fine")}}));
    test::WriteBytes(Host("obj.dat"), BuildArchive({{"..\\escaped.txt", Bytes("evil")},
                                                    {"\\tmp\\escaped.txt", Bytes("evil")},
                                                    {"C:\\escaped.txt", Bytes("evil")},
                                                    {"ok.obj", Bytes("fine")}}));
    PatchJob job = Job({});
    EXPECT_EQ(ExpandDatArchive(job, "data.dat"), DAT_ERR_EXTRACT);
    EXPECT_EQ(ExpandDatArchive(job, "obj.dat"), DAT_ERR_EXTRACT);
    EXPECT_EQ(test::ReadBytes(Host("tga/ok.tga")), Bytes("fine"));
    EXPECT_EQ(test::ReadBytes(Host("ok.obj")), Bytes("fine"));
    // Both names with ".." would end up here, one level above the install directory, if they were
    // followed.
    EXPECT_FALSE(Exists(dir_.host("escaped.txt")));
    EXPECT_FALSE(Exists("/tmp/escaped.txt"));
    size_t files = 0;
    // Counting the files in the whole temporary directory also catches a refused member that was
    // written under some changed name.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.host()))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 5u);  // the patcher, two archives, two extracted members
}

// The last component is taken as the file name: the three directories before it are made, but
// nothing is created for x.tga itself.
TEST_F(DatArchiveTest, CreatesTheDirectoriesOfAMemberPath) {
    CreateMemberDirectories(InstallDir() + "tga\\ui\\deep\\x.tga");
    EXPECT_TRUE(Exists(Host("tga/ui/deep")));
    EXPECT_FALSE(Exists(Host("tga/ui/deep/x.tga")));
}

}  // namespace
}  // namespace orv
