#include "engine/NoticeChannel.h"

namespace orv {

void NoticeChannel::Post(std::unique_ptr<PatchNotice> notice) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        notices_.push_back(std::move(notice));
    }
    arrived_.notify_one();
}

std::unique_ptr<PatchNotice> NoticeChannel::Take(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!arrived_.wait_for(lock, timeout, [this] { return !notices_.empty(); })) return nullptr;
    std::unique_ptr<PatchNotice> notice = std::move(notices_.front());
    notices_.pop_front();
    return notice;
}

}  // namespace orv
