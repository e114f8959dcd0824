#include "platform/posix/ReplacedFileRelease.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/CrashHandlerStack.h"
#include "platform/FileSystem.h"

namespace orv {
namespace {

// Bounds on what waits to be freed: two batches of small files, never more than a quarter of the
// handles the process may have (the update's own files need the rest), and no more disk than a
// batch of new files may take before its renames (the room estimate counts neither). At the
// bound, the caller waits for room.
constexpr size_t kMostWaitingHandles = 512;
constexpr int64_t kMostWaitingBytes = int64_t{16} << 20;

size_t WaitingHandlesBound() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kMostWaitingHandles;
    return std::clamp<size_t>(static_cast<size_t>(limit.rlim_cur / 4), 16, kMostWaitingHandles);
}

// The disk takes several of these waits at once: 16 threads free 2,000 small files in well under
// half the time of one.
constexpr size_t kMostReleaseThreads = 16;

struct Waiting {
    int fd;
    int64_t bytes;  // of disk the file takes
};

struct ReleaseQueue {
    std::mutex lock;
    std::condition_variable changed;   // a handle waits, or the threads are to end
    std::condition_variable roomMade;  // a handle was closed
    std::deque<Waiting> waiting;
    int64_t waitingBytes = 0;
    std::vector<std::thread> threads;
    const size_t mostWaitingHandles = WaitingHandlesBound();
    size_t closing = 0;   // handles taken off waiting and being closed
    bool ending = false;  // the threads close what waits and end
};

// Never destroyed: its threads may still close handles while the process ends.
ReleaseQueue& Queue() {
    static ReleaseQueue* const queue = new ReleaseQueue;
    return *queue;
}

void CloseWaitingHandles(ReleaseQueue& queue) {
    std::unique_lock<std::mutex> hold(queue.lock);
    for (;;) {
        queue.changed.wait(hold, [&queue] { return !queue.waiting.empty() || queue.ending; });
        if (queue.waiting.empty()) return;
        const Waiting next = queue.waiting.front();
        queue.waiting.pop_front();
        ++queue.closing;
        hold.unlock();
        ::close(next.fd);  // the wait for the disk, if any, is here
        hold.lock();
        --queue.closing;
        queue.waitingBytes -= next.bytes;
        queue.roomMade.notify_all();
    }
}

int64_t DiskBytes(int fd) {
    struct stat info;
    return ::fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_blocks) * 512 : kMostWaitingBytes;
}

// Whether a thread is there for the handle that waits now: one more is started while there are
// fewer than handles to close. Called with the queue's lock held.
bool ThreadForNextHandle(ReleaseQueue& queue) {
    if (queue.threads.size() >= queue.waiting.size() + queue.closing ||
        queue.threads.size() == kMostReleaseThreads)
        return !queue.threads.empty();
    try {
        queue.threads.emplace_back(WithCrashHandlerStack(CloseWaitingHandles), std::ref(queue));
    } catch (const std::system_error&) {  // no thread to spare: the ones there do the work
    }
    return !queue.threads.empty();
}

}  // namespace

void ReleaseReplacedFile(int fd) {
    if (fd < 0) return;
    const int64_t bytes = DiskBytes(fd);
    ReleaseQueue& queue = Queue();
    {
        std::unique_lock<std::mutex> hold(queue.lock);
        const auto full = [&queue, bytes] {
            return queue.waiting.size() >= queue.mostWaitingHandles ||
                   queue.waitingBytes + bytes > kMostWaitingBytes;
        };
        // A file larger than the whole bound is freed here, as if it had never been held.
        if (bytes <= kMostWaitingBytes) {
            // Only a thread that is there makes room.
            if (!queue.threads.empty()) queue.roomMade.wait(hold, [&] { return queue.ending || !full(); });
            if (!queue.ending && !full()) {
                queue.waiting.push_back({fd, bytes});
                if (ThreadForNextHandle(queue)) {
                    queue.waitingBytes += bytes;
                    queue.changed.notify_one();
                    return;
                }
                queue.waiting.pop_back();
            }
        }
    }
    ::close(fd);
}

void FinishFreeingReplacedFiles() {
    ReleaseQueue& queue = Queue();
    std::vector<std::thread> ending;
    {
        std::lock_guard<std::mutex> hold(queue.lock);
        if (queue.threads.empty()) return;
        queue.ending = true;
        queue.changed.notify_all();
        ending.swap(queue.threads);
    }
    for (std::thread& thread : ending)
        thread.join();
    std::lock_guard<std::mutex> hold(queue.lock);
    queue.ending = false;
}

}  // namespace orv
