#pragma once
// Many waits at once: flushes of many files, each of which mostly waits for the disk. Issued side
// by side, the file system gathers them into few commits of its journal, where one after another
// each would wait for a commit of its own.

#include <cstddef>
#include <functional>

namespace orv {

// Runs work(i) for every i below count on up to threads threads, the calling one among them, each
// taking the next i when it is free; returns when all are done. Each call writes only its own
// results. The other threads are kept once started and serve later calls (SideBySide.cpp); a
// thread that cannot be started leaves its share to the threads there are. Every thread started
// sets the crash handler's stack aside first.
void ForEachSideBySide(size_t count, size_t threads, const std::function<void(size_t)>& work);

}  // namespace orv
