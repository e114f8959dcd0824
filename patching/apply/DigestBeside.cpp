/*
 * Hashes a byte stream on a worker thread while the writer carries on. Bytes gather in a buffer
 * that only the writer touches; full pieces pass through a bounded queue under the mutex, and
 * emptied buffers come back for reuse. Finish hands over the remainder, joins the worker and only
 * then reads the hash state, so no lock guards that state.
 */
#include "patching/apply/DigestBeside.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/CrashHandlerStack.h"

namespace orv {
namespace {

// Pieces that may wait to be hashed: enough to ride over a slow moment of either thread.
constexpr size_t kMostWaitingPieces = 4;
constexpr size_t kPieceSize = 256 << 10;

}  // namespace

DigestBeside::DigestBeside() {
    gathering_.reserve(kPieceSize);
    try {
        thread_ = std::thread(WithCrashHandlerStack([this] { HashWaitingPieces(); }));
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
    while (size > 0) {
        // Tops up the current piece only: 600 KB added at once hands over two pieces of 256 KB and
        // leaves 88 KB gathered.
        const size_t taken = std::min(size, kPieceSize - gathering_.size());
        gathering_.insert(gathering_.end(), bytes, bytes + taken);
        bytes += taken;
        size -= taken;
        if (gathering_.size() == kPieceSize) HandOver();
    }
}

void DigestBeside::HandOver() {
    std::vector<uint8_t> next;
    {
        std::unique_lock<Mutex> lock(mutex_);
        // Blocks the writer while four pieces wait, which bounds memory when hashing is slower.
        changed_.wait(lock, [this] { return waiting_.size() < kMostWaitingPieces; });
        waiting_.push_back(std::move(gathering_));
        if (!spare_.empty()) {
            next = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    changed_.notify_all();
    next.clear();
    gathering_ = std::move(next);
    gathering_.reserve(kPieceSize);
}

void DigestBeside::HashWaitingPieces() {
    std::unique_lock<Mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !waiting_.empty() || finishing_; });
        // The queue is drained before finishing_ counts, so pieces queued ahead of the flag are
        // still hashed.
        if (waiting_.empty()) break;  // finishing, and nothing left
        std::vector<uint8_t> piece = std::move(waiting_.front());
        waiting_.erase(waiting_.begin());
        // Hashing runs unlocked so that the writer can queue pieces meanwhile.
        lock.unlock();
        hashed_ = hashed_ && hasher_.Update(piece.data(), piece.size());
        lock.lock();
        piece.clear();
        spare_.push_back(std::move(piece));
        changed_.notify_all();
    }
    lock.unlock();
    ReleaseMd5ThreadState();
}

std::optional<Md5Digest> DigestBeside::Finish() {
    if (thread_.joinable()) {
        // The partial piece must be queued before finishing_ is set, or the worker could exit
        // without hashing it.
        if (!gathering_.empty()) HandOver();
        {
            std::lock_guard<Mutex> lock(mutex_);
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
