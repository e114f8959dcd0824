#include "platform/SideBySide.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/CrashHandlerStack.h"

namespace orv {

void ForEachSideBySide(size_t count, size_t threads, const std::function<void(size_t)>& work) {
    std::atomic<size_t> next{0};
    const auto doSome = [&next, count, &work] {
        for (size_t i; (i = next.fetch_add(1)) < count;)
            work(i);
    };
    std::vector<std::thread> started;
    try {
        for (size_t t = 1; t < std::min(threads, count); ++t)
            started.emplace_back(WithCrashHandlerStack(doSome));
    } catch (const std::system_error&) {
        // Fewer threads: the ones there and this one share the work.
    }
    doSome();
    for (std::thread& thread : started)
        thread.join();
}

}  // namespace orv
