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

std::string MakeRunnable(const TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    test::WriteBytes(dir.host(name), bytes);
    ::chmod(dir.host(name).c_str(), 0755);
    return dir.host(name);
}

TEST(LocatePackage, ABuiltPatcherFindsItsOwnPathAndPackageOffset) {
    const std::vector<uint8_t> stub = test::ReadBytes(LOCATE_PROBE_PATH);
    ASSERT_FALSE(stub.empty());
    TempDir dir;
    const std::vector<uint8_t> package =
        test::BuildPackage({{Add, "a.txt", test::Bytes("payload"), {}, {}, {}}});
    const std::string name = "Orvanta_\xE8\xA1\xA5\xE4\xB8\x81_1.0_1.1.run";  // 补丁 in the file name
    const std::string program =
        MakeRunnable(dir, name, test::BuildPatcherImage(stub, package, test::Bytes("SIG")));

    EXPECT_EQ(RunAndCapture(program),
              test::InternalPath(program) + "\n" + std::to_string(stub.size()) + "\n");

    // And the package is where that offset says.
    LoadedPackage loaded;
    ASSERT_EQ(ReadPatchTable(test::InternalPath(program), static_cast<int32_t>(stub.size()), loaded),
              PatchReadResult::Ok);
    EXPECT_EQ(FieldText(loaded.entries[0].name), "a.txt");
}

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
    std::vector<uint8_t> twice =
        test::Bytes(std::string("ORVANTA-PACKAGE-OFFSET-SLOT") + std::string(64, '\0') +
                    "ORVANTA-PACKAGE-OFFSET-SLOT" + std::string(64, '\0'));
    EXPECT_FALSE(FillPackageOffsetSlot(twice, 1, error));
    std::vector<uint8_t> cut = test::Bytes("ORVANTA-PACKAGE-OFFSET-SLOT");
    EXPECT_FALSE(FillPackageOffsetSlot(cut, 1, error));

    std::vector<uint8_t> one =
        test::Bytes(std::string("xx") + "ORVANTA-PACKAGE-OFFSET-SLOT" + std::string(40, '\0'));
    ASSERT_TRUE(FillPackageOffsetSlot(one, 4242, error));
    EXPECT_EQ(std::string(one.begin() + 2, one.begin() + 7), std::string("4242\0", 5));
    EXPECT_EQ(std::count(one.begin() + 6, one.begin() + 66, 0), 60);
}

}  // namespace
}  // namespace orv
