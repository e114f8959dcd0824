#include "patching/apply/DigestBeside.h"

#include <system_error>
#include <utility>

namespace orv {
namespace {

// Pieces that may wait to be hashed: enough to ride over a slow moment of either thread.
constexpr size_t kMostWaitingPieces = 4;

}  // namespace

DigestBeside::DigestBeside() {
    try {
        thread_ = std::thread([this] { HashWaitingPieces(); });
    } catch (const std::system_error&) {
        // no thread to spare: Add hashes on the writer's thread
    }
}

DigestBeside::~DigestBeside() {
    Finish();
}

void DigestBeside::Add(const uint8_t* bytes, size_t size) {
    if (size == 0) return;
    if (!thread_.joinable()) {
        hashed_ = hashed_ && hasher_.Update(bytes, size);
        return;
    }
    std::vector<uint8_t> piece;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return waiting_.size() < kMostWaitingPieces; });
        if (!spare_.empty()) {
            piece = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    piece.assign(bytes, bytes + size);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_.push_back(std::move(piece));
    }
    changed_.notify_all();
}

void DigestBeside::HashWaitingPieces() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !waiting_.empty() || finishing_; });
        if (waiting_.empty()) break;  // finishing, and nothing left
        std::vector<uint8_t> piece = std::move(waiting_.front());
        waiting_.erase(waiting_.begin());
        lock.unlock();
        hashed_ = hashed_ && hasher_.Update(piece.data(), piece.size());
        lock.lock();
        spare_.push_back(std::move(piece));
        changed_.notify_all();
    }
    lock.unlock();
    ReleaseMd5ThreadState();
}

std::optional<Md5Digest> DigestBeside::Finish() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finishing_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Md5Digest digest;
    if (!hashed_ || !hasher_.Finish(digest)) return std::nullopt;
    hashed_ = false;  // finished once: a second Finish gives none
    return digest;
}

}  // namespace orv
