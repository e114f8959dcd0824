#pragma once
// What both hosts' crash probes make their faults with.

#include <thread>

#include "platform/CrashHandlerStack.h"

namespace orv::test {

// Each call takes a page of stack; the volatile depth keeps the compiler from seeing the end.
inline volatile int g_stopAt = -1;
inline int Recurse(int depth) {
    volatile char page[4096];
    page[0] = static_cast<char>(depth);
    if (depth == g_stopAt) return page[0];
    return Recurse(depth + 1) + page[0];
}

// Started as the patcher starts its threads.
template <typename Work>
void RunOnProgramThread(Work work) {
    std::thread(WithCrashHandlerStack(work)).join();
}

}  // namespace orv::test
