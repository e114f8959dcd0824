#pragma once
// Every thread that may fault needs stack set aside for the crash handler, so that a fault
// caused by a full stack can still be handled. Every thread the patcher starts runs its work
// through WithCrashHandlerStack, which sets that stack aside first.

#include <utility>

namespace orv {

// Sets stack aside for the crash handler on the calling thread: an alternate signal stack on
// POSIX (unless the thread has one), the thread's stack guarantee on Windows.
void ReserveStackForCrashHandler();

// Whether the calling thread has stack set aside for the crash handler.
bool HasCrashHandlerStack();

// Work for a new thread (std::thread, std::async) that sets the crash handler's stack aside on
// that thread before it runs. An uncaught exception needs nothing per thread: std::terminate
// goes to the crash handler on every thread once the handler is installed.
template <typename Work>
auto WithCrashHandlerStack(Work work) {
    return [work = std::move(work)](auto&&... arguments) mutable {
        ReserveStackForCrashHandler();
        return work(std::forward<decltype(arguments)>(arguments)...);
    };
}

}  // namespace orv
