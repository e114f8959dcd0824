// A full disk under an archive rebuild, made with a file size limit in a child process (POSIX
// only): writing past it fails, which is what the rebuild sees when the disk runs out under it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "engine/DetailCodes.h"
#include "engine/archive/DatArchiveRebuild.h"
#include "tests/support/ArchiveWriter.h"
#include "tests/support/PackageWriter.h"
#include "tests/support/TempDir.h"

namespace orv {
namespace {

// The disk runs out while a kept member is copied, with a member behind it whose delta fails and
// is made ahead: the rebuild ends with the write failure, and says nothing of that delta.
TEST(DatArchiveFullDisk, EndsTheRebuildAndFreesTheSpace) {
    constexpr int32_t kPayloadOffset = 100;
    test::TempDir dir;
    ASSERT_TRUE(std::filesystem::create_directory(dir.host("client")));
    // Larger than the new archive's stream buffer, so that the write fails while it is copied.
    const std::vector<uint8_t> member = test::RandomBytes(3 << 20, 3);
    test::WriteBytes(dir.host("client/data.dat"), test::BuildArchive({{"a", member}}));
    std::vector<uint8_t> patcher(kPayloadOffset, 'M');
    const int32_t size = static_cast<int32_t>(member.size());
    test::Append(patcher, test::BuildDatPayload({{Same, "a", 0, size, {}, {}},
                                                 {Diff, "a", size, 1, test::Bytes("not a delta at all"), {}}}));
    test::WriteBytes(dir.host("patcher.run"), patcher);
    PatchJob job;
    job.packagePath = dir.internal("patcher.run");
    job.installDir = dir.internal("client") + "\\";

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (std::freopen(dir.host("printed").c_str(), "w", stdout) == nullptr) _exit(2);
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails instead of ending the process
        const struct rlimit limit = {64 << 10, 64 << 10};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const int32_t result =
            UpdateDatArchive(job.installDir + "data.dat_tmp", job.installDir + "data.dat", job, kPayloadOffset);
        std::fflush(stdout);
        _exit(result == DAT_ERR_APPEND ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the rebuild did not fail with 1006";
    EXPECT_FALSE(test::Exists(dir.host("client/data.dat_tmp")));
    EXPECT_TRUE(test::ReadBytes(dir.host("printed")).empty());
}

}  // namespace
}  // namespace orv
