#pragma once
// Every thread that may fault needs stack set aside for the crash handler, so that a fault
// caused by a full stack can still be handled.

namespace orv {

// Sets stack aside for the crash handler on the calling thread: an alternate signal stack on
// POSIX (unless the thread has one), the thread's stack guarantee on Windows.
void ReserveStackForCrashHandler();

}  // namespace orv
