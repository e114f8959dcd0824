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

// A block's decoded bytes are handed on in pieces of this size.
constexpr size_t kPieceSize = 256 << 10;
// Decoded bytes that may wait for the reader. The block being read may always add a piece when
// none of its own waits, so that the reader is never kept waiting by blocks decoded ahead.
constexpr size_t kMostWaitingBytes = 4 << 20;

}  // namespace

ParallelBzip2Reader::ParallelBzip2Reader(const uint8_t* bytes, size_t size, DecodedStream& sequential,
                                         int threads, DecodeWatcher decodeStarts)
    : bytes_(bytes), size_(size), sequential_(sequential), decodeStarts_(std::move(decodeStarts)) {
    if (threads < 2 || !FindBzip2Blocks(bytes, size, blocks_)) return;
    const size_t workers = std::min(static_cast<size_t>(threads), blocks_.size());
    slotCount_ = workers + 1;  // a block for each worker, and the one being read
    slots_ = std::make_unique<Slot[]>(slotCount_);
    try {
        for (size_t i = 0; i < workers; ++i)
            workers_.emplace_back(WithCrashHandlerStack([this] { Work(); }));
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones that started do the work.
    }
    useSequential_ = workers_.empty();
}

ParallelBzip2Reader::~ParallelBzip2Reader() {
    StopWorkers();
}

void ParallelBzip2Reader::StopWorkers() {
    {
        std::lock_guard<Mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
    workers_.clear();
}

// Claims the next block while the slots have room for it, and decodes it.
void ParallelBzip2Reader::Work() {
    // The decoders' memory is kept from block to block on this thread, and given back as it ends.
    struct ReleasedAtEnd {
        ~ReleasedAtEnd() { ReleaseRecycledMemory(); }
    } releasedAtEnd;
    std::vector<uint8_t> wrapped;  // the block re-wrapped as a stream
    std::unique_lock<Mutex> lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] {
            return stopping_ || nextToClaim_ >= blocks_.size() || nextToClaim_ < current_ + slotCount_;
        });
        if (stopping_ || nextToClaim_ >= blocks_.size()) return;
        const size_t index = nextToClaim_++;
        lock.unlock();
        Decode(index, wrapped);
        lock.lock();
    }
}

// Decodes block index, which the caller has claimed, into its slot; marks it done or failed.
void ParallelBzip2Reader::Decode(size_t index, std::vector<uint8_t>& wrapped) {
    if (decodeStarts_) decodeStarts_(index);
    bool clean = false;
    try {
        WrapBzip2Block(bytes_, size_, blocks_[index], wrapped);
        clean = DecodeBlock(index, wrapped);
    } catch (const std::bad_alloc&) {
        clean = false;  // the plain decode takes over, with its own, smaller needs
    }
    {
        std::lock_guard<Mutex> lock(mutex_);
        slots_[index % slotCount_].state = clean ? Slot::kDone : Slot::kFailed;
    }
    changed_.notify_all();
}

// Decodes the one-block stream piece by piece, publishing each; false when it is not a clean
// stream that uses up all its input, or when the reader stops the work.
bool ParallelBzip2Reader::DecodeBlock(size_t index, const std::vector<uint8_t>& wrapped) {
    bz_stream stream{};
    UseRecycledMemory(stream);  // the tables of the last block's decoder serve the next one
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return false;
    struct EndedOnLeaving {  // also when a piece cannot be queued for want of memory
        bz_stream& stream;
        ~EndedOnLeaving() { BZ2_bzDecompressEnd(&stream); }
    } ended{stream};
    stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(wrapped.data()));
    stream.avail_in = static_cast<unsigned>(wrapped.size());
    int status = BZ_OK;
    bool published = true;
    while (status == BZ_OK && published) {
        Piece piece;
        piece.bytes = TakeSpareBytes();
        if (piece.bytes == nullptr) break;
        stream.next_out = reinterpret_cast<char*>(piece.bytes.get());
        stream.avail_out = static_cast<unsigned>(kPieceSize);
        while (status == BZ_OK && stream.avail_out > 0) {
            const unsigned room = stream.avail_out;
            status = BZ2_bzDecompress(&stream);
            if (status == BZ_OK && room == stream.avail_out && stream.avail_in == 0) {
                status = BZ_UNEXPECTED_EOF;  // cut short
            }
        }
        piece.length = kPieceSize - stream.avail_out;
        // A piece that ends in a failure is not handed on: the plain decode fails in the read
        // that would deliver it, and it takes over right behind the pieces handed on before.
        const bool failedHere = status != BZ_OK && status != BZ_STREAM_END;
        if (piece.length > 0 && !failedHere) published = Publish(index, piece);
    }
    return published && status == BZ_STREAM_END && stream.avail_in == 0;
}

std::unique_ptr<uint8_t[]> ParallelBzip2Reader::TakeSpareBytes() {
    {
        std::lock_guard<Mutex> lock(mutex_);
        if (!spare_.empty()) {
            std::unique_ptr<uint8_t[]> bytes = std::move(spare_.back());
            spare_.pop_back();
            return bytes;
        }
    }
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[kPieceSize]);
}

// Adds a piece to its block's slot once there is room for it; false when the work stops.
bool ParallelBzip2Reader::Publish(size_t index, Piece& piece) {
    std::unique_lock<Mutex> lock(mutex_);
    Slot& slot = slots_[index % slotCount_];
    changed_.wait(lock, [&] {
        return stopping_ || waitingBytes_ + piece.length <= kMostWaitingBytes ||
               (index == current_ && slot.pieces.empty());
    });
    if (stopping_) return false;
    waitingBytes_ += piece.length;
    slot.pieces.push_back(std::move(piece));
    lock.unlock();
    changed_.notify_all();
    return true;
}

// Waits for the current block's next piece and takes it, moving on past blocks that are done.
// False when the current block failed before its next piece.
bool ParallelBzip2Reader::TakeNextPiece() {
    std::unique_lock<Mutex> lock(mutex_);
    while (current_ < blocks_.size()) {
        Slot& slot = slots_[current_ % slotCount_];
        changed_.wait(lock, [&] { return !slot.pieces.empty() || slot.state != Slot::kDecoding; });
        if (!slot.pieces.empty()) {
            piece_ = std::move(slot.pieces.front());
            slot.pieces.pop_front();
            pieceOffset_ = 0;
            havePiece_ = true;
            return true;
        }
        if (slot.state == Slot::kFailed) return false;
        slot.state = Slot::kDecoding;  // done: the slot is free for a later block
        ++current_;
        changed_.notify_all();
    }
    return true;  // the end of the stream
}

void ParallelBzip2Reader::ReleasePiece() {
    {
        std::lock_guard<Mutex> lock(mutex_);
        waitingBytes_ -= piece_.length;
        spare_.push_back(std::move(piece_.bytes));
        havePiece_ = false;
    }
    changed_.notify_all();
}

// Hands the stream to the plain decode, which first passes over the bytes already delivered
// (they are the same, block for block). False when it fails there.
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
        if (!havePiece_) {
            if (!TakeNextPiece()) {
                if (!SwitchToSequential()) {
                    failed_ = true;
                    return -1;
                }
                continue;
            }
            if (!havePiece_) break;  // the end of the stream
        }
        const size_t take = std::min<size_t>(static_cast<size_t>(n - total), piece_.length - pieceOffset_);
        std::memcpy(buffer + total, piece_.bytes.get() + pieceOffset_, take);
        total += static_cast<int32_t>(take);
        pieceOffset_ += take;
        delivered_ += take;
        if (pieceOffset_ == piece_.length) ReleasePiece();
    }
    return total;
}

}  // namespace orv
