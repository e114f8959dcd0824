#include "platform/Sync.h"

#include <condition_variable>
#include <new>

namespace orv {
namespace {

static_assert(sizeof(std::mutex) <= 64 && alignof(std::mutex) <= alignof(std::max_align_t));
static_assert(sizeof(std::condition_variable) <= 64 &&
              alignof(std::condition_variable) <= alignof(std::max_align_t));

std::mutex& Native(unsigned char* host) {
    return *std::launder(reinterpret_cast<std::mutex*>(host));
}

std::condition_variable& NativeCondition(unsigned char* host) {
    return *std::launder(reinterpret_cast<std::condition_variable*>(host));
}

}  // namespace

Mutex::Mutex() noexcept {
    new (host_) std::mutex;
}

Mutex::~Mutex() {
    Native(host_).~mutex();
}

void Mutex::lock() noexcept {
    Native(host_).lock();  // fails only on a deadlock the program would have anyway
}

bool Mutex::try_lock() noexcept {
    return Native(host_).try_lock();
}

void Mutex::unlock() noexcept {
    Native(host_).unlock();
}

ConditionVariable::ConditionVariable() noexcept {
    new (host_) std::condition_variable;
}

ConditionVariable::~ConditionVariable() {
    NativeCondition(host_).~condition_variable();
}

// std's condition variable waits with a lock on std's mutex: the one inside lock's Mutex, which
// lock holds, is lent to it for the wait and given back held.
void ConditionVariable::wait(std::unique_lock<Mutex>& lock) {
    std::unique_lock<std::mutex> native(Native(lock.mutex()->host_), std::adopt_lock);
    NativeCondition(host_).wait(native);
    native.release();
}

void ConditionVariable::WaitAtMost(std::unique_lock<Mutex>& lock, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> native(Native(lock.mutex()->host_), std::adopt_lock);
    NativeCondition(host_).wait_for(native, timeout);
    native.release();
}

void ConditionVariable::notify_one() noexcept {
    NativeCondition(host_).notify_one();
}

void ConditionVariable::notify_all() noexcept {
    NativeCondition(host_).notify_all();
}

}  // namespace orv
