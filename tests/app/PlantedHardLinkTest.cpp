// The patcher program against a client in which hard links were planted at the names of the
// update's scratch files, each leading to a file outside the client (a user who may write in the
// game folder can do that to any file of the same volume that they can read, the password file
// included). The update makes every file it writes anew: such a name is removed, never opened, so
// the file outside keeps its content and its permission bits, and the update runs as ever.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/Process.h"
#include "tests/support/SampleUpdate.h"
#include "tests/support/TempDir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::ProgramRun;
using test::RunProgram;

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(PlantedHardLinkTest, AScratchNameLinkedToAFileOutsideLeavesThatFileAsItWas) {
    test::TempDir dir;
    const test::SampleUpdate update = test::MakeSampleUpdate();
    const std::string patcher = dir.host("Orvanta_1.0.1_1.0.2.run");
    test::WritePatcher(PATCHER_STUB_PATH, test::BuildPackage(update.entries), patcher);
    const std::string client = dir.host("client");
    test::WriteTree(client, update.oldTree);
    ::chmod((client + "/Orvanta.exe").c_str(), 0777);  // a mode the new file takes over, not the outside one

    // Every scratch name of the update: a patched, a replaced and an added file, the version file,
    // the rebuilt archive, and a file the expand writes.
    const char* scratchNames[] = {
        "Orvanta.exe.orvanta-new",
        "readme.txt.orvanta-new",
        "new/added.txt.orvanta-new",
        "config/current_version.ini.orvanta-new",
        "data.dat_tmp",
        "tga/b.tga.orvanta-new",
    };
    fs::create_directories(dir.host("outside"));
    int k = 0;
    for (const char* scratch : scratchNames) {
        const std::string victim = dir.host("outside/secret" + std::to_string(k++));
        test::WriteText(victim, "not the client's: " + victim);
        ::chmod(victim.c_str(), 0600);
        fs::create_directories(fs::path(client + "/" + scratch).parent_path());
        ASSERT_EQ(::link(victim.c_str(), (client + "/" + scratch).c_str()), 0) << scratch;
    }
    const test::Tree outsideBefore = test::ReadTree(dir.host("outside"));

    const ProgramRun run = RunProgram({patcher, "--dir=" + client, "--install"});
    EXPECT_EQ(run.ExitCode(), 0) << run.output;
    std::string difference;
    EXPECT_TRUE(test::SameTree(test::ReadTree(client), update.newTree, difference)) << difference;
    EXPECT_TRUE(test::SameTree(test::ReadTree(dir.host("outside")), outsideBefore, difference)) << difference;
    for (int i = 0; i < k; ++i)
        EXPECT_EQ(ModeOf(dir.host("outside/secret" + std::to_string(i))), 0600u) << "secret" << i;
    EXPECT_EQ(ModeOf(client + "/Orvanta.exe"), 0777u);
}

}  // namespace
}  // namespace orv
