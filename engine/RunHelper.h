#pragma once
// A thread started once for the whole update that does one piece of work at a time for the
// worker: the second thread that applies runs of small entries is one, the thread that puts the
// batch before in place meanwhile another. A thread started for each run begins on the core of
// the thread that starts it, and on a machine of two cores it has been seen to wait there, beside
// the worker, for 18 ms before the system moved it to the idle core; a thread that sleeps between
// runs is woken where a core is free. Under Wine, where starting a thread takes a round of
// requests to its server (about 1.3 ms a thread, against 0.06 ms on Linux), this also spares
// those for every run.

#include <functional>
#include <thread>

#include "platform/Sync.h"

namespace orv {

class RunHelper {
  public:
    // The thread starts with the first work handed to it: an update without runs of small
    // entries starts none.
    RunHelper() = default;
    RunHelper(const RunHelper&) = delete;
    RunHelper& operator=(const RunHelper&) = delete;
    ~RunHelper() { Stop(); }

    // Waits for work under way, then ends the thread; Start says no from then on.
    void Stop();

    // Hands work to the thread; false when there is no thread to be had (or it has stopped) and
    // the caller must do it itself. At most one piece of work at a time: Wait for it before the
    // next.
    bool Start(std::function<void()> work);
    // Returns once the work handed over last is done.
    void Wait();

  private:
    void Serve();

    Mutex mutex_;
    ConditionVariable changed_;
    std::function<void()> work_;  // handed over and not yet done
    bool stopping_ = false;
    bool startFailed_ = false;  // no thread could be had: none is tried again
    std::thread thread_;
};

}  // namespace orv
