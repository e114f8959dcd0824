#include "engine/RunHelper.h"

#include <system_error>
#include <utility>

#include "patching/apply/DeltaApply.h"
#include "patching/apply/FileDigest.h"
#include "platform/CrashHandlerStack.h"

namespace orv {

void RunHelper::Stop() {
    if (!thread_.joinable()) {
        stopping_ = true;  // none is started from now on
        return;
    }
    {
        std::lock_guard<Mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

bool RunHelper::Start(std::function<void()> work) {
    if (!thread_.joinable()) {
        if (stopping_ || startFailed_) return false;
        try {
            thread_ = std::thread(WithCrashHandlerStack([this] { Serve(); }));
        } catch (const std::system_error&) {
            startFailed_ = true;  // no thread to spare: the caller does every piece itself
            return false;
        }
    }
    {
        std::lock_guard<Mutex> lock(mutex_);
        work_ = std::move(work);
    }
    changed_.notify_all();
    return true;
}

void RunHelper::Wait() {
    std::unique_lock<Mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !work_; });
}

void RunHelper::Serve() {
    std::unique_lock<Mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || work_; });
        if (!work_) break;  // stopping, with nothing left to do
        lock.unlock();
        work_();
        lock.lock();
        work_ = nullptr;
        changed_.notify_all();
    }
    lock.unlock();
    // The blocks this thread kept for decoding and digests go with it.
    ReleaseDigestThreadState();
    ReleaseDeltaThreadState();
}

}  // namespace orv
