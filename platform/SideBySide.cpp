#include "platform/SideBySide.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/CrashHandlerStack.h"
#include "platform/Sync.h"

namespace orv {
namespace {

// At most this many threads are kept, whatever the callers ask for together.
constexpr size_t kMostKeptThreads = 64;

// One call's work: each thread that takes part takes the next index until none is left.
struct SharedWork {
    const std::function<void(size_t)>* work = nullptr;
    size_t count = 0;
    std::atomic<size_t> next{0};
    size_t helpersWanted = 0;  // kept threads that may take part
    size_t helpersIn = 0;      // taking part now (under the pool's mutex)

    bool Open() const { return helpersIn < helpersWanted && next.load() < count; }
    void DoSome() {
        for (size_t i; (i = next.fetch_add(1)) < count;)
            (*work)(i);
    }
};

// Threads kept once started, until the process ends, for the calls that follow. Starting a
// thread takes about 60 µs on Linux but over a millisecond under Wine (with a round of requests to
// its server), and an update of many small files flushes them batch by batch, each batch on up to
// 16 threads. A kept thread waits for work and holds nothing while it waits.
class KeptThreads {
  public:
    // Offers work to the kept threads, and starts more while fewer are kept than the work on offer
    // wants together.
    void Offer(SharedWork& shared) {
        std::lock_guard<Mutex> lock(mutex_);
        offered_.push_back(&shared);
        wanted_ += shared.helpersWanted;
        while (threads_ < std::min(wanted_, kMostKeptThreads)) {
            try {
                std::thread(WithCrashHandlerStack([this] { Serve(); })).detach();
            } catch (const std::system_error&) {
                break;  // fewer threads: the ones there and the callers share the work
            }
            ++threads_;
        }
        changed_.notify_all();
    }

    // Takes the work back: no thread takes part in it any more; returns once those that did are
    // done with it.
    void Withdraw(SharedWork& shared) {
        std::unique_lock<Mutex> lock(mutex_);
        offered_.erase(std::find(offered_.begin(), offered_.end(), &shared));
        wanted_ -= shared.helpersWanted;
        changed_.wait(lock, [&shared] { return shared.helpersIn == 0; });
    }

  private:
    void Serve() {
        std::unique_lock<Mutex> lock(mutex_);
        for (;;) {
            SharedWork* shared = nullptr;
            changed_.wait(lock, [this, &shared] {
                const auto open = std::find_if(offered_.begin(), offered_.end(),
                                               [](const SharedWork* offered) { return offered->Open(); });
                shared = open == offered_.end() ? nullptr : *open;
                return shared != nullptr;
            });
            ++shared->helpersIn;
            lock.unlock();
            shared->DoSome();
            lock.lock();
            --shared->helpersIn;
            changed_.notify_all();
        }
    }

    Mutex mutex_;
    ConditionVariable changed_;
    std::vector<SharedWork*> offered_;
    size_t wanted_ = 0;   // kept threads that the work on offer wants together
    size_t threads_ = 0;  // kept threads started
};

// Never destroyed: its threads wait until the process ends, and nothing may end them before.
KeptThreads& TheKeptThreads() {
    static KeptThreads* const kept = new KeptThreads;
    return *kept;
}

}  // namespace

void ForEachSideBySide(size_t count, size_t threads, const std::function<void(size_t)>& work) {
    SharedWork shared;
    shared.work = &work;
    shared.count = count;
    shared.helpersWanted = std::min(threads, count) > 1 ? std::min(threads, count) - 1 : 0;
    if (shared.helpersWanted == 0) {
        shared.DoSome();
        return;
    }
    KeptThreads& kept = TheKeptThreads();
    kept.Offer(shared);
    try {
        shared.DoSome();
    } catch (...) {
        kept.Withdraw(shared);  // the threads that take part use shared until they are done
        throw;
    }
    kept.Withdraw(shared);
}

}  // namespace orv
