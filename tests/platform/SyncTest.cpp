#include "platform/Sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace orv {
namespace {

// Threads that hand a turn to each other through one lock and one condition variable, as the
// update's workers hand pieces over: every hand-over arrives, and what one thread wrote under the
// lock is what the next reads.
TEST(Sync, HandsTurnsOverBetweenThreads) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 500;
    Mutex mutex;
    ConditionVariable changed;
    int turn = 0;
    long long sum = 0;  // written only under the lock, by the thread whose turn it is
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                std::unique_lock<Mutex> lock(mutex);
                changed.wait(lock, [&] { return turn % kThreads == t; });
                sum += turn;
                ++turn;
                changed.notify_all();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const long long turns = static_cast<long long>(kThreads) * kRounds;
    EXPECT_EQ(turn, turns);
    EXPECT_EQ(sum, turns * (turns - 1) / 2);
}

// A bounded wait ends with what the condition says: false when nothing made it true in time,
// true once another thread did, however long the bound.
TEST(Sync, BoundedWaitEndsWithTheCondition) {
    Mutex mutex;
    ConditionVariable changed;
    bool ready = false;
    {
        std::unique_lock<Mutex> lock(mutex);
        EXPECT_FALSE(changed.wait_for(lock, std::chrono::milliseconds(20), [&] { return ready; }));
        EXPECT_TRUE(lock.owns_lock());
    }
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard<Mutex> lock(mutex);
        ready = true;
        changed.notify_one();
    });
    {
        std::unique_lock<Mutex> lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::hours(1), [&] { return ready; }));
    }
    setter.join();
}

TEST(Sync, TryLockFailsWhileAnotherThreadHoldsTheLock) {
    Mutex mutex;
    ASSERT_TRUE(mutex.try_lock());
    bool tookIt = true;
    std::thread([&] { tookIt = mutex.try_lock(); }).join();
    EXPECT_FALSE(tookIt);
    mutex.unlock();
    std::thread([&] {
        tookIt = mutex.try_lock();
        if (tookIt) mutex.unlock();
    }).join();
    EXPECT_TRUE(tookIt);
}

}  // namespace
}  // namespace orv
