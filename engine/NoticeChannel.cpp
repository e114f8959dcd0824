#include "engine/NoticeChannel.h"

namespace orv {

void NoticeChannel::Post(std::unique_ptr<PatchNotice> notice) {
    bool wasEmpty;
    {
        std::lock_guard<Mutex> lock(mutex_);
        wasEmpty = notices_.empty();
        notices_.push_back(std::move(notice));
    }
    // The receiver waits only for an empty channel, and takes every notice there before it waits
    // again: a notice behind others needs no wake-up, which spares a batch of small entries one
    // wake-up each (under Wine, each a round trip to its server).
    if (wasEmpty) arrived_.notify_one();
}

std::unique_ptr<PatchNotice> NoticeChannel::Take(std::chrono::milliseconds timeout) {
    std::unique_lock<Mutex> lock(mutex_);
    if (!arrived_.wait_for(lock, timeout, [this] { return !notices_.empty(); })) return nullptr;
    std::unique_ptr<PatchNotice> notice = std::move(notices_.front());
    notices_.pop_front();
    return notice;
}

}  // namespace orv
