/*
 * Runs numbered parts through ForEachSideBySide and folds their results into one atomic flag,
 * which a part can only lower.
 */
#include "patching/write/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "platform/SideBySide.h"

namespace orv {

bool ForEachPart(size_t count, unsigned threads, const std::function<bool(size_t)>& work) {
    std::atomic<bool> ok{true};
    ForEachSideBySide(count, std::max(1u, threads), [&ok, &work](size_t i) {
        // Stays false when work throws a std::exception.
        bool done = false;
        try {
            done = work(i);
        } catch (const std::exception&) {
        }
        if (!done) ok = false;
    });
    return ok;
}

}  // namespace orv
