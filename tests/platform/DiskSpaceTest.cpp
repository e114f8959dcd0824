#include "platform/DiskSpace.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/TempDir.h"

namespace orv {
namespace {

using test::TempDir;

TEST(DiskSpaceTest, FileSizesWithoutOpeningTheFiles) {
    TempDir dir;
    test::WriteBytes(dir.host("a.bin"), std::vector<uint8_t>(5000, 'x'));
    EXPECT_EQ(FileSizeAt(dir.internal("a.bin")), 5000);
    EXPECT_EQ(FileSizeAt(dir.internal("missing")), -1);
    EXPECT_EQ(FileSizeAt(dir.internal()), -1);  // a directory
}

// On a tmpfs of a known size the free room is known to the byte, and a file takes it away.
TEST(DiskSpaceTest, TheFreeRoomOfTheVolumeThatHoldsADirectory) {
    TempDir dir;
    const std::string volume = dir.host("volume");
    std::filesystem::create_directory(volume);
    if (::mount("tmpfs", volume.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root in a mount-capable namespace)";
    VolumeSpace space;
    std::filesystem::create_directory(volume + "/sub");
    EXPECT_TRUE(GetVolumeSpace(dir.internal("volume\\sub\\"), space));
    EXPECT_EQ(space.blockSize, static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)));  // tmpfs hands out pages
    EXPECT_EQ(space.freeBytes, uint64_t{4} << 20);
    test::WriteBytes(volume + "/sub/a.bin", std::vector<uint8_t>(1 << 20, 'x'));
    EXPECT_TRUE(GetVolumeSpace(dir.internal("volume\\sub"), space));
    EXPECT_EQ(space.freeBytes, uint64_t{3} << 20);
    ::umount2(volume.c_str(), MNT_DETACH);
    EXPECT_FALSE(GetVolumeSpace(dir.internal("missing"), space));
}

}  // namespace
}  // namespace orv
