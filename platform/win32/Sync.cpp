/*
 * Implements a mutex on a slim reader/writer lock and a condition variable on the native one, each
 * built in place in its object's host_ bytes. The other methods take the native object back out of
 * those bytes and hand it to the system. Both waits release the mutex while asleep and hold it
 * again on return, but may wake without a notification, so callers must test their condition
 * again.
 */
#include "platform/Sync.h"

#include <windows.h>

#include <algorithm>
#include <new>

namespace orv {
namespace {

static_assert(sizeof(SRWLOCK) <= 64 && alignof(SRWLOCK) <= alignof(std::max_align_t));
static_assert(sizeof(CONDITION_VARIABLE) <= 64 && alignof(CONDITION_VARIABLE) <= alignof(std::max_align_t));

SRWLOCK* Native(unsigned char* host) {
    return std::launder(reinterpret_cast<SRWLOCK*>(host));
}

CONDITION_VARIABLE* NativeCondition(unsigned char* host) {
    return std::launder(reinterpret_cast<CONDITION_VARIABLE*>(host));
}

}  // namespace

Mutex::Mutex() noexcept {
    InitializeSRWLock(new (host_) SRWLOCK);
}

Mutex::~Mutex() = default;  // a slim lock holds nothing to let go of

// Not recursive: a thread that locks again while holding the mutex waits for itself forever.
void Mutex::lock() noexcept {
    AcquireSRWLockExclusive(Native(host_));
}

bool Mutex::try_lock() noexcept {
    return TryAcquireSRWLockExclusive(Native(host_)) != 0;
}

void Mutex::unlock() noexcept {
    ReleaseSRWLockExclusive(Native(host_));
}

ConditionVariable::ConditionVariable() noexcept {
    InitializeConditionVariable(new (host_) CONDITION_VARIABLE);
}

ConditionVariable::~ConditionVariable() = default;

// The caller must hold the lock; the final 0 says it is held exclusively, as lock() takes it.
void ConditionVariable::wait(std::unique_lock<Mutex>& lock) {
    SleepConditionVariableSRW(NativeCondition(host_), Native(lock.mutex()->host_), INFINITE, 0);
}

void ConditionVariable::WaitAtMost(std::unique_lock<Mutex>& lock, std::chrono::milliseconds timeout) {
    // Below INFINITE: a longer wait is cut short, and the caller's deadline asks again.
    const auto milliseconds = std::min<std::chrono::milliseconds::rep>(timeout.count(), INFINITE - 1);
    // A negative timeout becomes 0, so -5 ms does not turn into a huge unsigned wait. The caller
    // is not told whether a wake or the timeout ended it.
    SleepConditionVariableSRW(NativeCondition(host_), Native(lock.mutex()->host_),
                              static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(0, milliseconds)),
                              0);
}

void ConditionVariable::notify_one() noexcept {
    WakeConditionVariable(NativeCondition(host_));
}

void ConditionVariable::notify_all() noexcept {
    WakeAllConditionVariable(NativeCondition(host_));
}

}  // namespace orv
