#include "patching/write/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace orv {

bool ForEachPart(size_t count, unsigned threads, const std::function<bool(size_t)>& work) {
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    auto worker = [&] {
        for (size_t i = next++; i < count; i = next++) {
            bool done = false;
            try {
                done = work(i);
            } catch (const std::exception&) {
            }
            if (!done) ok = false;
        }
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < std::min<size_t>(std::max(1u, threads), count); ++t) {
        try {
            pool.emplace_back(worker);
        } catch (const std::system_error&) {
            break;  // the threads there are will do the rest
        }
    }
    worker();
    for (std::thread& thread : pool)
        thread.join();
    return ok;
}

}  // namespace orv
