/*
 * Runs real patchers through the verifier: the fixture writes an old and a new tree to a temporary
 * folder, builds a patcher from them and has VerifyPatcher compare its outcome with the new tree.
 * The paths stay in the fixture's options, so a test can alter the trees afterwards and verify the
 * same patcher again. BuildAndVerify has to come first, since it fills those options.
 */
#include "tools/PatchVerifier.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/SampleUpdate.h"
#include "tests/support/TempDir.h"
#include "tools/PackageBuilder.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Tree;

class PatchVerifierTest : public ::testing::Test {
  protected:
    // Writes the trees, builds the patcher and verifies it against them.
    VerifyReport BuildAndVerify(const Tree& before, const Tree& after, bool expandData = false) {
        test::WriteTree(dir_.host("old"), before);
        test::WriteTree(dir_.host("new"), after);
        BuildOptions build;
        build.oldDir = dir_.host("old");
        build.newDir = dir_.host("new");
        build.stubPath = PATCHER_STUB_PATH;
        build.outDir = dir_.host("out");
        build.expandData = expandData;
        BuildResult result;
        std::string error;
        // EXPECT, because ASSERT needs a function that returns void; after a failed build the run
        // still goes on to Verify.
        EXPECT_TRUE(BuildPatcher(build, result, error)) << error;
        options_.patcherPath = result.patcherPath;
        options_.oldDir = build.oldDir;
        options_.newDir = build.newDir;
        options_.expandData = expandData;
        return Verify();
    }
    VerifyReport Verify() {
        VerifyReport report;
        std::string error;
        // True means only that the check could be carried out. A patcher that fails or falls short
        // shows in the report instead.
        EXPECT_TRUE(VerifyPatcher(options_, report, error)) << error;
        return report;
    }

    test::TempDir dir_;
    VerifyOptions options_;
};

Tree Client(const std::string& version, const std::string& file = "a.txt", const std::string& content = "a") {
    return {{"Orvanta.exe", Bytes("game")},
            {"config/current_version.ini", Bytes(version)},
            {file, Bytes(content)}};
}

TEST_F(PatchVerifierTest, ComparesWithWhatTheExpandCommandsUnpack) {
    test::SampleUpdate sample = test::MakeSampleUpdate();
    Tree after = sample.newTree;
    for (const char* unpacked : {"tga/a.tga", "tga/b.tga", "tga/c.tga"})
        after.erase(unpacked);  // the new tree holds them only inside data.dat
    const VerifyReport report = BuildAndVerify(sample.oldTree, after, true);
    EXPECT_TRUE(report.Verified()) << report.patcherOutput
                                   << (report.fileDifferences.empty() ? "" : report.fileDifferences[0]);
    EXPECT_TRUE(report.leftOverFolders.empty());
}

TEST_F(PatchVerifierTest, NamesFoldersAPatchCannotRemoveOrMake) {
    Tree before = Client("1.0");
    before["gone/deeper/x.txt"] = Bytes("x");
    before["kept/y.txt"] = Bytes("y");
    Tree after = Client("1.1");
    after["kept/z.txt"] = Bytes("z");
    const VerifyReport report = [&] {
        // A Tree lists files, so the empty folder must be made on disk. BuildAndVerify then writes
        // the same files again, which must leave new/logs in place.
        test::WriteTree(dir_.host("new"), after);
        fs::create_directories(dir_.host("new/logs"));  // an empty folder of the new release
        return BuildAndVerify(before, after);
    }();
    EXPECT_TRUE(report.Verified()) << report.patcherOutput;
    // Only the topmost folder is named, not gone/deeper. The folder kept is not listed because the
    // new tree still has z.txt in it. Neither folder list makes Verified() false.
    EXPECT_EQ(report.leftOverFolders, std::vector<std::string>{"gone"});
    EXPECT_EQ(report.missingEmptyFolders, std::vector<std::string>{"logs"});
}

TEST_F(PatchVerifierTest, ShowsThePatchersReasonAndTheFilesThatDiffer) {
    const VerifyReport built = BuildAndVerify(Client("1.0", "a.txt", "a"), Client("1.1", "a.txt", "b"));
    ASSERT_TRUE(built.Verified()) << built.patcherOutput;

    test::WriteText(dir_.host("new/a.txt"), "c");  // the patcher now falls short of the new tree
    VerifyReport report = Verify();
    EXPECT_FALSE(report.Verified());
    EXPECT_EQ(report.fileDifferences, std::vector<std::string>{"differs: a.txt"});

    // The patcher was built for 1.0, so it must refuse this old tree with status 2 and a message
    // giving the version it found.
    test::WriteText(dir_.host("old/config/current_version.ini"),
                    "0.9");  // no longer the version it starts from
    report = Verify();
    EXPECT_EQ(report.patcherStatus, 2);
    EXPECT_NE(report.patcherOutput.find("您的版本不匹配。 \n当前您的版本：0.9"), std::string::npos)
        << report.patcherOutput;
}

}  // namespace
}  // namespace orv
