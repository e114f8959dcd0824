#include "patching/ParallelBzip2Reader.h"

#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace orv {
namespace {

constexpr size_t kFirstOutputSize = 1 << 20;

// Decodes a one-block stream into out (its size only grows, so its pages are reused); the
// bytes decoded, or nothing when the piece is not a clean stream that uses up all its input.
bool DecodePiece(const std::vector<uint8_t>& piece, std::vector<uint8_t>& out, size_t& length) {
    bz_stream stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return false;
    if (out.size() < kFirstOutputSize) out.resize(kFirstOutputSize);
    stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(piece.data()));
    stream.avail_in = static_cast<unsigned>(piece.size());
    length = 0;
    int status = BZ_OK;
    while (status == BZ_OK) {
        if (length == out.size()) out.resize(out.size() * 2);
        stream.next_out = reinterpret_cast<char*>(out.data() + length);
        stream.avail_out = static_cast<unsigned>(out.size() - length);
        status = BZ2_bzDecompress(&stream);
        const size_t produced = out.size() - length - stream.avail_out;
        length += produced;
        if (status == BZ_OK && produced == 0 && stream.avail_in == 0) break;  // cut short
    }
    const bool clean = status == BZ_STREAM_END && stream.avail_in == 0;
    BZ2_bzDecompressEnd(&stream);
    return clean;
}

}  // namespace

ParallelBzip2Reader::ParallelBzip2Reader(const uint8_t* bytes, size_t size, DecodedStream& sequential,
                                         int threads)
    : bytes_(bytes), size_(size), sequential_(sequential) {
    if (threads < 2 || !FindBzip2Blocks(bytes, size, blocks_) || blocks_.size() < 2) return;
    useSequential_ = false;
    slots_.resize(static_cast<size_t>(threads) * 2 + 2);
    try {
        for (int i = 0; i < threads; ++i)
            workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones that started, and the reader itself, do the work.
    }
}

ParallelBzip2Reader::~ParallelBzip2Reader() {
    StopWorkers();
}

void ParallelBzip2Reader::StopWorkers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    roomFreed_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
    workers_.clear();
}

// Claims the next block while the window has room, decodes it, and marks it done.
void ParallelBzip2Reader::Work() {
    std::vector<uint8_t> piece;
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        roomFreed_.wait(lock, [this] {
            return stopping_ || nextToClaim_ >= blocks_.size() || nextToClaim_ < current_ + slots_.size();
        });
        if (stopping_ || nextToClaim_ >= blocks_.size()) return;
        const size_t index = nextToClaim_++;
        lock.unlock();
        Decode(index, piece);
        lock.lock();
    }
}

// Decodes block index into its slot, which the caller has claimed; wakes the reader.
void ParallelBzip2Reader::Decode(size_t index, std::vector<uint8_t>& piece) {
    Slot& slot = slots_[index % slots_.size()];
    bool clean = false;
    try {
        WrapBzip2Block(bytes_, size_, blocks_[index], piece);
        clean = DecodePiece(piece, slot.data, slot.length);
    } catch (const std::bad_alloc&) {
        clean = false;  // the plain decode takes over, with its own, smaller needs
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slot.state = clean ? Slot::kReady : Slot::kFailed;
    }
    blockDone_.notify_all();
}

// Waits until the current block is decoded, decoding it here when no worker has claimed it yet.
// False when it did not decode cleanly.
bool ParallelBzip2Reader::WaitForCurrent() {
    std::unique_lock<std::mutex> lock(mutex_);
    Slot& slot = slots_[current_ % slots_.size()];
    if (nextToClaim_ == current_) {
        ++nextToClaim_;
        lock.unlock();
        std::vector<uint8_t> piece;
        Decode(current_, piece);
        lock.lock();
    }
    blockDone_.wait(lock, [&] { return slot.state == Slot::kReady || slot.state == Slot::kFailed; });
    return slot.state == Slot::kReady;
}

void ParallelBzip2Reader::ReleaseCurrent() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_[current_ % slots_.size()].state = Slot::kFree;
        ++current_;
        haveCurrent_ = false;
    }
    roomFreed_.notify_all();
}

// Hands the stream to the plain decode, which first passes over the bytes already delivered
// (they came from blocks that decoded cleanly, so they are the same). False when it fails there.
bool ParallelBzip2Reader::SwitchToSequential() {
    StopWorkers();
    useSequential_ = true;
    uint8_t skipped[64 * 1024];
    while (delivered_ > 0) {
        const int32_t piece = static_cast<int32_t>(std::min<uint64_t>(delivered_, sizeof skipped));
        if (sequential_.Read(skipped, piece) != piece) return false;
        delivered_ -= static_cast<uint64_t>(piece);
    }
    return true;
}

int32_t ParallelBzip2Reader::Read(uint8_t* buffer, int32_t n) {
    if (n < 0 || failed_) return -1;
    int32_t total = 0;
    while (total < n) {
        if (useSequential_) {
            const int32_t got = sequential_.Read(buffer + total, n - total);
            if (got < 0) return -1;
            return total + got;
        }
        if (!haveCurrent_) {
            if (current_ == blocks_.size()) break;  // the end of the stream
            if (!WaitForCurrent()) {
                if (!SwitchToSequential()) {
                    failed_ = true;
                    return -1;
                }
                continue;
            }
            haveCurrent_ = true;
            currentOffset_ = 0;
        }
        const Slot& slot = slots_[current_ % slots_.size()];
        const size_t take = std::min<size_t>(static_cast<size_t>(n - total), slot.length - currentOffset_);
        std::memcpy(buffer + total, slot.data.data() + currentOffset_, take);
        total += static_cast<int32_t>(take);
        currentOffset_ += take;
        delivered_ += take;
        if (currentOffset_ == slot.length) ReleaseCurrent();
    }
    return total;
}

}  // namespace orv
