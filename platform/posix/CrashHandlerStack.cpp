#include "platform/CrashHandlerStack.h"

#include <signal.h>
#include <sys/mman.h>

#include <cstddef>

namespace orv {
namespace {

// The handler formats names and waits; the dump itself runs on a thread of its own.
constexpr size_t kStackSize = 256 * 1024;

// The alternate stack this thread set aside, given back when the thread ends: the patcher
// starts threads for every large entry, and each would otherwise leave its stack mapped.
struct AlternateStack {
    void* memory = nullptr;
    ~AlternateStack() {
        if (memory == nullptr) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        if (sigaltstack(&off, nullptr) == 0) munmap(memory, kStackSize);  // never a stack still in use
    }
};
thread_local AlternateStack t_alternateStack;

}  // namespace

void ReserveStackForCrashHandler() {
    if (HasCrashHandlerStack()) return;
    void* memory = mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kStackSize;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(memory, kStackSize);
        return;
    }
    t_alternateStack.memory = memory;
}

bool HasCrashHandlerStack() {
    stack_t current{};
    return sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
}

}  // namespace orv
