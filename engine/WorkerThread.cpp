#include "engine/WorkerThread.h"

#include <mutex>
#include <system_error>
#include <thread>

#include "engine/PatchWorker.h"
#include "platform/CrashHandlerStack.h"

namespace orv {
namespace {

// The last worker started. Never destroyed: a worker still running when the process ends must not
// meet the destructor of a thread object that nobody joined.
std::mutex g_workerMutex;
std::thread* g_worker = nullptr;

}  // namespace

bool StartPatchWorker(std::unique_ptr<PatchJob> job) {
    std::unique_ptr<std::thread> worker;
    try {
        const auto work = [](std::unique_ptr<PatchJob> ownJob) { PatchWorkerProc(std::move(ownJob)); };
        worker = std::make_unique<std::thread>(WithCrashHandlerStack(work), std::move(job));
    } catch (const std::system_error&) {
        return false;  // no thread to be had (too many threads, or no memory for its stack)
    }
    std::lock_guard<std::mutex> lock(g_workerMutex);
    if (g_worker != nullptr) {
        if (g_worker->joinable()) g_worker->detach();  // an earlier run's, not waited for
        delete g_worker;
    }
    g_worker = worker.release();
    return true;
}

void WaitForFinishedWorker() {
    std::lock_guard<std::mutex> lock(g_workerMutex);
    if (g_worker != nullptr && g_worker->joinable()) g_worker->join();
}

}  // namespace orv
