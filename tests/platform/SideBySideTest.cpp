#include "platform/SideBySide.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/CrashHandlerStack.h"

namespace orv {
namespace {

// Several callers at once, as when a batch's files are flushed while folders are: each call's
// indices are worked on exactly once, by threads that have the crash handler's stack set aside.
TEST(SideBySide, WorksEveryIndexOnceForCallersAtOnce) {
    constexpr size_t kCallers = 6;
    constexpr size_t kCount = 300;
    std::vector<std::vector<std::atomic<int>>> done(kCallers);
    for (auto& calls : done)
        calls = std::vector<std::atomic<int>>(kCount);
    std::atomic<bool> withoutStack{false};
    std::vector<std::thread> callers;
    for (size_t c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c] {
            const std::thread::id caller = std::this_thread::get_id();  // a plain thread of the test's
            ForEachSideBySide(kCount, 1 + c * 3, [&, c, caller](size_t i) {
                if (!HasCrashHandlerStack() && std::this_thread::get_id() != caller) withoutStack = true;
                ++done[c][i];
            });
        });
    }
    for (std::thread& caller : callers)
        caller.join();
    for (size_t c = 0; c < kCallers; ++c)
        for (size_t i = 0; i < kCount; ++i)
            ASSERT_EQ(done[c][i].load(), 1) << "caller " << c << ", index " << i;
    EXPECT_FALSE(withoutStack);
}

// The threads are kept for the calls that follow: many calls one after another are served by a
// bounded number of threads, where a thread started for each call would make three new ones each.
TEST(SideBySide, KeepsItsThreadsForLaterCalls) {
    static std::atomic<int> threadsSeen{0};
    thread_local bool seen = false;
    const auto work = [](size_t) {
        if (!seen) {
            seen = true;
            ++threadsSeen;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // long enough for every thread to join in
    };
    threadsSeen = 0;
    for (int call = 0; call < 40; ++call)
        ForEachSideBySide(8, 4, work);
    EXPECT_GE(threadsSeen.load(), 2);   // the calls did run side by side
    EXPECT_LE(threadsSeen.load(), 65);  // the kept threads and this one, not three new ones a call
}

}  // namespace
}  // namespace orv
