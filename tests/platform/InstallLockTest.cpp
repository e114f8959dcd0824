/*
 * Checks that one holder at a time can have the install lock of a directory, and that the lock
 * file by itself blocks nobody. Each test makes its own temporary directory and tells the outcomes
 * apart by the result of AcquireInstallLock: Acquired, HeldByAnother or Failed. Contention is
 * tried both inside one process and against a forked child.
 */
#include "platform/InstallLock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/TempDir.h"

namespace orv {
namespace {

using test::TempDir;

TEST(InstallLock, OneHolderAtATimeAndTheFileGoesWithTheLock) {
    TempDir dir;
    const std::string lockFile = dir.host(kInstallLockFileName);
    InstallLock first;
    ASSERT_EQ(AcquireInstallLock(dir.internal(), first), InstallLockResult::Acquired);
    EXPECT_TRUE(test::Exists(lockFile));

    InstallLock second;
    EXPECT_EQ(AcquireInstallLock(dir.internal(), second), InstallLockResult::HeldByAnother);
    EXPECT_FALSE(second);

    first.Release();
    EXPECT_FALSE(test::Exists(lockFile));
    // The same object that was refused above can be used for a new attempt.
    EXPECT_EQ(AcquireInstallLock(dir.internal(), second), InstallLockResult::Acquired);
}

TEST(InstallLock, ALockFileLeftBehindDoesNotBlock) {
    TempDir dir;
    test::WriteText(dir.host(kInstallLockFileName), "");
    InstallLock lock;
    EXPECT_EQ(AcquireInstallLock(dir.internal(), lock), InstallLockResult::Acquired);
}

TEST(InstallLock, AHolderKilledOutrightLeavesTheLockFree) {
    TempDir dir;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The child takes the lock after the fork, so the parent shares no handle to it and competes
    // as a separate process.
    const pid_t holder = fork();
    ASSERT_NE(holder, -1);
    if (holder == 0) {
        InstallLock lock;
        const char acquired = AcquireInstallLock(dir.internal(), lock) == InstallLockResult::Acquired;
        if (write(ready[1], &acquired, 1) != 1) _exit(1);
        for (;;) pause();
    }
    char acquired = 0;
    // Blocks until the child has made its attempt, so the parent cannot get to the lock first.
    ASSERT_EQ(read(ready[0], &acquired, 1), 1);
    ASSERT_TRUE(acquired);
    InstallLock lock;
    EXPECT_EQ(AcquireInstallLock(dir.internal(), lock), InstallLockResult::HeldByAnother);

    kill(holder, SIGKILL);
    // Waiting until the child is reaped makes sure the kernel has closed its handles before the
    // next attempt.
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_TRUE(test::Exists(dir.host(kInstallLockFileName)));  // left behind, not held
    EXPECT_EQ(AcquireInstallLock(dir.internal(), lock), InstallLockResult::Acquired);
}

TEST(InstallLock, FailsWhereNoLockFileCanBeMade) {
    TempDir dir;
    InstallLock lock;
    EXPECT_EQ(AcquireInstallLock(dir.internal("missing") + "\\", lock), InstallLockResult::Failed);
    test::WriteText(dir.host("plain"), "");
    EXPECT_EQ(AcquireInstallLock(dir.internal("plain") + "\\", lock), InstallLockResult::Failed);
}

}  // namespace
}  // namespace orv
