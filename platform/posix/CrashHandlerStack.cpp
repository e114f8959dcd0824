#include "platform/CrashHandlerStack.h"

#include <signal.h>
#include <sys/mman.h>

namespace orv {

void ReserveStackForCrashHandler() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
    const size_t size = 256 * 1024;  // the handler formats names and waits; the dump runs elsewhere
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size;
    if (sigaltstack(&stack, nullptr) != 0) munmap(memory, size);
}

}  // namespace orv
