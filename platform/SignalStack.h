#pragma once
// Every thread that may fault needs a stack of its own for the crash handler, so that a fault
// caused by a full stack can still be handled.

namespace orv {

// Gives the calling thread an alternate signal stack unless it has one.
void EnsureAlternateSignalStack();

}  // namespace orv
