#include "platform/CrashHandlerStack.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#if !defined(_WIN32)
#include <fstream>
#include <string>
#endif

namespace orv {
namespace {

// Every thread the patcher starts sets the crash handler's stack aside before its work runs,
// whether it is started as a std::thread or by std::async. A thread started plainly has none:
// the control that shows the check can tell the two apart.
TEST(CrashHandlerStack, IsSetAsideOnEveryThreadStartedWithIt) {
    bool onThread = false;
    std::thread(WithCrashHandlerStack([&onThread] { onThread = HasCrashHandlerStack(); })).join();
    EXPECT_TRUE(onThread);
    std::future<bool> onAsync =
        std::async(std::launch::async, WithCrashHandlerStack([](int) { return HasCrashHandlerStack(); }), 0);
    EXPECT_TRUE(onAsync.get());

    bool onPlainThread = true;
    std::thread([&onPlainThread] { onPlainThread = HasCrashHandlerStack(); }).join();
#if defined(ORVANTA_SANITIZE)
    (void)onPlainThread;  // the sanitizers give every thread an alternate signal stack of their own
#else
    EXPECT_FALSE(onPlainThread);
#endif
}

#if !defined(_WIN32)
// The process's mapped memory in kB.
long MappedKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
    return -1;
}

// An update starts threads for every large entry: each gives its alternate stack back as it
// ends, or thousands of entries would leave thousands of stacks mapped.
TEST(CrashHandlerStack, IsGivenBackWhenTheThreadEnds) {
#if defined(ORVANTA_SANITIZE)
    GTEST_SKIP() << "the sanitizers set the alternate stacks aside themselves";
#endif
    std::thread(WithCrashHandlerStack([] {})).join();  // the first thread's own stack, cached after
    const long before = MappedKilobytes();
    ASSERT_GT(before, 0);
    constexpr int kThreads = 64;
    for (int i = 0; i < kThreads; ++i)
        std::thread(WithCrashHandlerStack([] {})).join();
    EXPECT_LT(MappedKilobytes() - before, kThreads * 256 / 4);
}
#endif

}  // namespace
}  // namespace orv
