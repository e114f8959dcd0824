/*
 * Routes byte counts to the calling thread's current listener through a thread-local pointer.
 */
#include "patching/WorkReport.h"

namespace orv {
namespace {

thread_local WorkListener* t_listener = nullptr;

}  // namespace

ScopedWorkListener::ScopedWorkListener(WorkListener& listener) : replaced_(t_listener) {
    t_listener = &listener;
}

ScopedWorkListener::~ScopedWorkListener() {
    // Nested scopes must end innermost first, on their own thread.
    t_listener = replaced_;
}

void ReportWork(uint64_t bytes) {
    if (t_listener != nullptr) t_listener->Done(bytes);
}

}  // namespace orv
