#pragma once
// The update worker: applies the loaded package to the install directory, entry by entry in
// table order, checks every result by MD5 and posts one notice per applied entry, then
// NOTICE_DONE. It shows nothing itself; it can be asked to stop between two entries, never inside
// one (PatchJob::stopRequested). The caller has confined file
// operations to the install directory (ConfineToDirectory) before it read anything from the
// client, and keeps that confinement until the worker is done.

#include <cstdint>
#include <memory>

#include "engine/PatchJob.h"

namespace orv {

// The thread routine. Owns the job and releases it as its last act. Returns 0.
int32_t PatchWorkerProc(std::unique_ptr<PatchJob> job);

}  // namespace orv
