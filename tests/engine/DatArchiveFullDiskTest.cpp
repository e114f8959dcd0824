// A full disk under an archive rebuild, made with a file size limit in a child process (POSIX
// only): writing past it fails, which is what the rebuild sees when the disk runs out under it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "engine/DatArchive.h"
#include "tests/support/ArchiveWriter.h"
#include "tests/support/PackageWriter.h"
#include "tests/support/TempDir.h"

namespace orv {
namespace {

TEST(DatArchiveFullDisk, EndsTheRebuildAndFreesTheSpace) {
    constexpr int32_t kPayloadOffset = 100;
    test::TempDir dir;
    ASSERT_TRUE(std::filesystem::create_directory(dir.host("client")));
    const std::vector<uint8_t> member = test::RandomBytes(256 << 10, 3);
    test::WriteBytes(dir.host("client/data.dat"), test::BuildArchive({{"a", member}}));
    std::vector<uint8_t> patcher(kPayloadOffset, 'M');
    test::Append(patcher, test::BuildDatPayload({{Same, "a", 0, static_cast<int32_t>(member.size()), {}, {}}}));
    test::WriteBytes(dir.host("patcher.run"), patcher);
    PatchJob job;
    job.packagePath = dir.internal("patcher.run");
    job.installDir = dir.internal("client") + "\\";

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails instead of ending the process
        const struct rlimit limit = {64 << 10, 64 << 10};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        _exit(UpdateDatArchive(job.installDir + "data.dat_tmp", job.installDir + "data.dat", job, kPayloadOffset) ==
                      DAT_ERR_APPEND
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the rebuild did not fail with 1006";
    EXPECT_FALSE(test::Exists(dir.host("client/data.dat_tmp")));
}

}  // namespace
}  // namespace orv
