#pragma once
// The update worker's thread: at most one update runs in a process, and nobody waits for it
// while it runs.

#include <memory>

#include "engine/PatchJob.h"

namespace orv {

// Runs PatchWorkerProc on a thread of its own. Nobody waits for a running update: a worker still
// running when the program ends ends with the process. False when the system gives no thread;
// the job is then dropped and nothing was done.
bool StartPatchWorker(std::unique_ptr<PatchJob> job);

// Called once the worker's NOTICE_DONE has arrived: waits until the worker's thread is gone, which
// is at once, since it has nothing left to do but end. A process that ended while that thread was
// still ending raced the system's teardown of the thread (under Wine the whole process was
// sometimes killed by SIGSEGV after a finished update). Returns at once when no worker was started.
void WaitForFinishedWorker();

}  // namespace orv
