// Test helper (Windows): linked into a copy of the patcher stub in place of the update worker's
// thread start, as on a system that gives the patcher no further thread: every start fails, and
// no worker ever runs.
#include "engine/WorkerThread.h"

namespace orv {

bool StartPatchWorker(std::unique_ptr<PatchJob>) {
    return false;
}

void WaitForFinishedWorker() {}

}  // namespace orv
