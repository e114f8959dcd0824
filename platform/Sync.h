#pragma once
// The lock and the condition variable that the update's threads hand work over with. They work
// as std::mutex and std::condition_variable do (std::unique_lock and std::lock_guard take the
// lock), but on Windows they are the system's slim lock and condition variable: the run-time
// library's own are built on semaphores and events, so that every wait and every wake-up is a
// call into the system, and under Wine a round trip to its server. A hand-over from one thread
// to another and back took 80 us there, against 13 us with these (and 14 us natively on Linux).
// On POSIX they are std's.

#include <chrono>
#include <cstddef>
#include <mutex>

namespace orv {

class Mutex {
  public:
    Mutex() noexcept;
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() noexcept;
    bool try_lock() noexcept;
    void unlock() noexcept;

  private:
    friend class ConditionVariable;
    // The host's lock, made in place: no allocation, and no host header here.
    alignas(std::max_align_t) unsigned char host_[64];
};

class ConditionVariable {
  public:
    ConditionVariable() noexcept;
    ~ConditionVariable();
    ConditionVariable(const ConditionVariable&) = delete;
    ConditionVariable& operator=(const ConditionVariable&) = delete;

    // lock must be held; it is let go while waiting and held again on return, which may come
    // without a notification.
    void wait(std::unique_lock<Mutex>& lock);
    template <typename Predicate>
    void wait(std::unique_lock<Mutex>& lock, Predicate ready) {
        while (!ready())
            wait(lock);
    }
    // What ready says once it holds or the time has passed.
    template <typename Rep, typename Period, typename Predicate>
    bool wait_for(std::unique_lock<Mutex>& lock, std::chrono::duration<Rep, Period> timeout,
                  Predicate ready) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!ready()) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= left.zero()) return ready();
            WaitAtMost(lock, std::chrono::ceil<std::chrono::milliseconds>(left));
        }
        return true;
    }

    void notify_one() noexcept;
    void notify_all() noexcept;

  private:
    void WaitAtMost(std::unique_lock<Mutex>& lock, std::chrono::milliseconds timeout);

    alignas(std::max_align_t) unsigned char host_[64];
};

}  // namespace orv
