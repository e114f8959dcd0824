#pragma once
// The update worker: applies the loaded package to the install directory, entry by entry in
// table order, checks every result by MD5 and posts one notice per applied entry, then
// NOTICE_DONE. It shows nothing itself and cannot be cancelled.

#include <cstdint>
#include <memory>

#include "engine/PatchJob.h"

namespace orv {

// The thread routine. Owns the job and releases it as its last act. Returns 0.
int32_t PatchWorkerProc(std::unique_ptr<PatchJob> job);

// Runs PatchWorkerProc on a thread of its own. Nobody waits for a running update: a worker still
// running when the program ends ends with the process.
void StartPatchWorker(std::unique_ptr<PatchJob> job);

// Called once the worker's NOTICE_DONE has arrived: waits until the worker's thread is gone, which
// is at once, since it has nothing left to do but end. A process that ended while that thread was
// still ending raced the system's teardown of the thread (under Wine the whole process was
// sometimes killed by SIGSEGV after a finished update). Returns at once when no worker was started.
void WaitForFinishedWorker();

}  // namespace orv
