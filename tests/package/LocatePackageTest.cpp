/*
 * Checks how a patcher program learns where its package starts. The first tests assemble or copy a
 * probe program, run it and compare the two lines it prints, its own path and the package offset,
 * with what the test knows. The StubSlot tests work on byte vectors alone: they fill the marked
 * slot that carries the offset and go through the stubs that must be refused, in the POSIX form
 * with an ASCII marker and in the Windows form with a UTF-16 string resource.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "package/PackageReader.h"
#include "tests/support/PackageWriter.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tools/StubSlot.h"

namespace orv {
namespace {

using test::TempDir;

std::string RunAndCapture(const std::string& hostPath) {
    return test::RunProgram({hostPath}).output;
}

// The mode is set after the write, because the file must exist first and cannot be run without its
// execute bits.
std::string MakeRunnable(const TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    test::WriteBytes(dir.host(name), bytes);
    ::chmod(dir.host(name).c_str(), 0755);
    return dir.host(name);
}

TEST(LocatePackage, ABuiltPatcherFindsItsOwnPathAndPackageOffset) {
    const std::vector<uint8_t> stub = test::ReadBytes(LOCATE_PROBE_PATH);
    // An unread probe would leave an image that starts with the package, and the later failures
    // would hide the cause.
    ASSERT_FALSE(stub.empty());
    TempDir dir;
    const std::vector<uint8_t> package =
        test::BuildPackage({{Add, "a.txt", test::Bytes("payload"), {}, {}, {}}});
    const std::string name = "Orvanta_\xE8\xA1\xA5\xE4\xB8\x81_1.0_1.1.run";  // 补丁 in the file name
    const std::string program =
        MakeRunnable(dir, name, test::BuildPatcherImage(stub, package, test::Bytes("SIG")));

    // The image is stub, package, signature in that order, so the offset printed must equal the
    // size of the stub.
    EXPECT_EQ(RunAndCapture(program),
              test::InternalPath(program) + "\n" + std::to_string(stub.size()) + "\n");

    // And the package is where that offset says.
    LoadedPackage loaded;
    ASSERT_EQ(ReadPatchTable(test::InternalPath(program), static_cast<int32_t>(stub.size()), loaded),
              PatchReadResult::Ok);
    EXPECT_EQ(FieldText(loaded.entries[0].name), "a.txt");
}

// Without a filled slot the program reports 0, a value that cannot point at a package, since the
// executable itself starts there.
TEST(LocatePackage, AnUntouchedStubReadsOffsetZero) {
    const std::vector<uint8_t> stub = test::ReadBytes(LOCATE_PROBE_PATH);
    TempDir dir;
    const std::string program = MakeRunnable(dir, "stub", stub);
    EXPECT_EQ(RunAndCapture(program), test::InternalPath(program) + "\n0\n");
}

TEST(StubSlot, FillsTheOneSlotOrSaysWhyNot) {
    std::string error;
    std::vector<uint8_t> stub = test::ReadBytes(LOCATE_PROBE_PATH);
    EXPECT_TRUE(FillPackageOffsetSlot(stub, 123456, error)) << error;  // the marker is there exactly once

    std::vector<uint8_t> none = test::Bytes("no slot here");
    EXPECT_FALSE(FillPackageOffsetSlot(none, 1, error));
    // Two markers leave it open which one the program reads, so neither may be filled. The third
    // vector ends with the marker's last letter and has no room for a whole slot.
    std::vector<uint8_t> twice =
        test::Bytes(std::string("ORVANTA-PACKAGE-OFFSET-SLOT") + std::string(64, '\0') +
                    "ORVANTA-PACKAGE-OFFSET-SLOT" + std::string(64, '\0'));
    EXPECT_FALSE(FillPackageOffsetSlot(twice, 1, error));
    std::vector<uint8_t> cut = test::Bytes("ORVANTA-PACKAGE-OFFSET-SLOT");
    EXPECT_FALSE(FillPackageOffsetSlot(cut, 1, error));

    // The slot is 64 bytes long, counted from the marker's first letter: 27 letters and 37 of the
    // 40 zeros. It starts behind the two x.
    std::vector<uint8_t> one =
        test::Bytes(std::string("xx") + "ORVANTA-PACKAGE-OFFSET-SLOT" + std::string(40, '\0'));
    ASSERT_TRUE(FillPackageOffsetSlot(one, 4242, error));
    EXPECT_EQ(std::string(one.begin() + 2, one.begin() + 7), std::string("4242\0", 5));
    // The four digits stand at 2 to 5. The zeros from 6 up to 65 show that the rest of the marker
    // is wiped too, so no letters trail the number.
    EXPECT_EQ(std::count(one.begin() + 6, one.begin() + 66, 0), 60);
}

// A PE image in miniature: MZ header, e_lfanew pointing at "PE\0\0", and somewhere behind it
// a string table entry: its length in characters, then UTF-16LE characters.
std::vector<uint8_t> MiniWindowsStub(uint16_t slotLength, const std::string& slotText) {
    std::vector<uint8_t> stub(0x40, 0);
    stub[0] = 'M';
    stub[1] = 'Z';
    stub[0x3C] = 0x40;
    for (char c : std::string("PE\0\0", 4) + "....")
        stub.push_back(static_cast<uint8_t>(c));
    // The length word is little-endian and lands at 0x48: 0x40 header bytes, then the 8 bytes of
    // PE signature and dots. The text therefore starts at 0x4A.
    stub.push_back(static_cast<uint8_t>(slotLength));
    stub.push_back(static_cast<uint8_t>(slotLength >> 8));
    for (char c : slotText) {
        stub.push_back(static_cast<uint8_t>(c));
        stub.push_back(0);
    }
    return stub;
}

std::string Utf16Slot(const std::vector<uint8_t>& stub, size_t at) {
    std::string text;
    for (size_t i = at; i + 1 < stub.size(); i += 2)
        text += static_cast<char>(stub[i] | stub[i + 1] << 8);
    return text;
}

TEST(StubSlot, FillsTheStringResourceOfAWindowsStubKeepingItsLength) {
    // 27 letters and 36 dots make the 63 characters that the length word announces.
    const std::string marker = "ORVANTA-PACKAGE-OFFSET-SLOT" + std::string(36, '.');
    std::vector<uint8_t> stub = MiniWindowsStub(63, marker);
    EXPECT_TRUE(IsWindowsStub(stub));
    EXPECT_EQ(PatcherExtension(stub), ".exe");
    std::string error;
    ASSERT_TRUE(FillPackageOffsetSlot(stub, 5287105, error)) << error;
    EXPECT_EQ(stub[0x48], 63);  // the length stays
    // Seven digits and 56 spaces fill the 63 characters again; the Windows slot is padded with
    // spaces, not with zeros.
    EXPECT_EQ(Utf16Slot(stub, 0x4A), "5287105" + std::string(56, ' '));

    // The marker is intact here, but a string of 64 characters is not the slot. In the next stub
    // the word says 63 while only 27 characters follow.
    std::vector<uint8_t> wrongLength = MiniWindowsStub(64, marker + ".");
    EXPECT_FALSE(FillPackageOffsetSlot(wrongLength, 1, error));
    std::vector<uint8_t> cut = MiniWindowsStub(63, "ORVANTA-PACKAGE-OFFSET-SLOT");
    EXPECT_FALSE(FillPackageOffsetSlot(cut, 1, error));
    // The ASCII marker of a POSIX stub does not count in a Windows stub.
    std::vector<uint8_t> ascii = MiniWindowsStub(63, "");
    ascii.insert(ascii.end(), marker.begin(), marker.end());
    EXPECT_FALSE(FillPackageOffsetSlot(ascii, 1, error));

    // The text is 82 bytes long, so the header offset at 0x3C is read out of the marker's dots as
    // 0x2E2E2E2E, far behind the end.
    std::vector<uint8_t> notPe = test::Bytes("MZ but no PE header" + marker);
    EXPECT_FALSE(IsWindowsStub(notPe));
    EXPECT_EQ(PatcherExtension(notPe), ".run");
}

}  // namespace
}  // namespace orv
