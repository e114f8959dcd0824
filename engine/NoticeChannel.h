#pragma once
// The worker's notices on their way to the dialog's thread: first in, first out. Posting never
// waits for the receiver; the front end's loop takes the notices off in order.

#include <chrono>
#include <deque>
#include <memory>

#include "engine/PatchJob.h"
#include "platform/Sync.h"

namespace orv {

class NoticeChannel {
  public:
    void Post(std::unique_ptr<PatchNotice> notice);

    // The oldest notice, or null when none has arrived within timeout.
    std::unique_ptr<PatchNotice> Take(std::chrono::milliseconds timeout);

  private:
    Mutex mutex_;
    ConditionVariable arrived_;
    std::deque<std::unique_ptr<PatchNotice>> notices_;
};

}  // namespace orv
