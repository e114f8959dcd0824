#include "patching/apply/ParallelBzip2Reader.h"

#include <bzlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "patching/apply/Bzip2Memory.h"
#include "platform/CrashHandlerStack.h"

namespace orv {
namespace {

constexpr size_t kFirstOutputSize = 4 << 20;  // most blocks of a patch decode to less

// Decodes a one-block stream into out, which grows as needed and is kept for the next block;
// false when the piece is not a clean stream that uses up all its input.
bool DecodePiece(const std::vector<uint8_t>& piece, OutputBuffer& out) {
    bz_stream stream{};
    UseRecycledMemory(stream);  // the tables of the last block's decoder serve the next one
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return false;
    stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(piece.data()));
    stream.avail_in = static_cast<unsigned>(piece.size());
    out.length = 0;
    int status = BZ_OK;
    while (status == BZ_OK) {
        if (out.length == out.capacity && !out.Grow()) break;
        stream.next_out = reinterpret_cast<char*>(out.data + out.length);
        stream.avail_out = static_cast<unsigned>(std::min<size_t>(out.capacity - out.length, UINT_MAX));
        const unsigned room = stream.avail_out;
        status = BZ2_bzDecompress(&stream);
        out.length += room - stream.avail_out;
        if (status == BZ_OK && room == stream.avail_out && stream.avail_in == 0) break;  // cut short
    }
    const bool clean = status == BZ_STREAM_END && stream.avail_in == 0;
    BZ2_bzDecompressEnd(&stream);
    return clean;
}

}  // namespace

bool OutputBuffer::Grow() {
    const size_t wanted = capacity == 0 ? kFirstOutputSize : capacity * 2;
    std::unique_ptr<LargeBuffer> grown(new (std::nothrow) LargeBuffer(wanted));
    if (grown == nullptr || grown->data() == nullptr) return false;
    if (length > 0) std::memcpy(grown->bytes(), data, length);
    buffer = std::move(grown);
    data = buffer->bytes();
    capacity = wanted;
    return true;
}

ParallelBzip2Reader::ParallelBzip2Reader(const uint8_t* bytes, size_t size, DecodedStream& sequential,
                                         int threads, DecodeWatcher decodeStarts)
    : bytes_(bytes), size_(size), sequential_(sequential), decodeStarts_(std::move(decodeStarts)) {
    if (threads < 2 || !FindBzip2Blocks(bytes, size, blocks_) || blocks_.size() < 2) return;
    useSequential_ = false;
    slotCount_ = static_cast<size_t>(threads) + 1;  // a block for each worker, and the one being read
    slots_ = std::make_unique<Slot[]>(slotCount_);
    try {
        for (int i = 0; i < threads; ++i)
            workers_.emplace_back(WithCrashHandlerStack([this] { Work(); }));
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
    // The decoders' memory is kept from block to block on this thread, and given back as it ends.
    struct ReleasedAtEnd {
        ~ReleasedAtEnd() { ReleaseRecycledMemory(); }
    } releasedAtEnd;
    PieceScratch scratch;
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        roomFreed_.wait(lock, [this] {
            return stopping_ || nextToClaim_ >= blocks_.size() || nextToClaim_ < current_ + slotCount_;
        });
        if (stopping_ || nextToClaim_ >= blocks_.size()) return;
        const size_t index = nextToClaim_++;
        lock.unlock();
        Decode(index, scratch);
        lock.lock();
    }
}

// Decodes block index into its slot, which the caller has claimed; wakes the reader.
void ParallelBzip2Reader::Decode(size_t index, PieceScratch& scratch) {
    if (decodeStarts_) decodeStarts_(index);
    Slot& slot = slots_[index % slotCount_];
    bool clean = false;
    try {
        WrapBzip2Block(bytes_, size_, blocks_[index], scratch.piece);
        clean = DecodePiece(scratch.piece, slot.output);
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
    Slot& slot = slots_[current_ % slotCount_];
    if (nextToClaim_ == current_) {
        ++nextToClaim_;
        lock.unlock();
        Decode(current_, readerScratch_);
        lock.lock();
    }
    blockDone_.wait(lock, [&] { return slot.state == Slot::kReady || slot.state == Slot::kFailed; });
    return slot.state == Slot::kReady;
}

void ParallelBzip2Reader::ReleaseCurrent() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_[current_ % slotCount_].state = Slot::kFree;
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
        const Slot& slot = slots_[current_ % slotCount_];
        const OutputBuffer& output = slot.output;
        const size_t take = std::min<size_t>(static_cast<size_t>(n - total), output.length - currentOffset_);
        std::memcpy(buffer + total, output.data + currentOffset_, take);
        total += static_cast<int32_t>(take);
        currentOffset_ += take;
        delivered_ += take;
        if (currentOffset_ == output.length) ReleaseCurrent();
    }
    return total;
}

}  // namespace orv
