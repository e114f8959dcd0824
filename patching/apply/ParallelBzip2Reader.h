#pragma once
// Decodes one bzip2 stream held in memory on several threads: its blocks (see Bzip2Blocks.h) are
// decoded as one-block streams by worker threads, each block in pieces, and the pieces are handed
// on in order. What waits to be handed on is bounded in bytes, not in blocks (a block of zeros
// can decode to tens of megabytes), so that the memory used does not grow with the stream nor
// with its blocks.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "patching/apply/Bzip2Blocks.h"
#include "patching/apply/Bzip2Reader.h"
#include "platform/Sync.h"

namespace orv {

class ParallelBzip2Reader : public DecodedStream {
  public:
    // bytes and size: exactly the compressed stream. sequential: a reader of the same stream from
    // its start, taken over when the stream cannot be split with confidence (no block found, a
    // false magic) or a block does not decode cleanly; the bytes delivered and the failure
    // reported are then exactly those of a plain decode. threads below 2 decode plainly; a stream
    // of fewer blocks gets as many threads as it has blocks, and even one block is then decoded
    // ahead of the reader. decodeStarts, when given, is called with a block's index on the thread
    // that is about to decode it (tests watch the decodes overlap with it).
    using DecodeWatcher = std::function<void(size_t block)>;
    ParallelBzip2Reader(const uint8_t* bytes, size_t size, DecodedStream& sequential, int threads,
                        DecodeWatcher decodeStarts = nullptr);
    ParallelBzip2Reader(const ParallelBzip2Reader&) = delete;
    ParallelBzip2Reader& operator=(const ParallelBzip2Reader&) = delete;
    ~ParallelBzip2Reader() override;

    int32_t Read(uint8_t* buffer, int32_t n) override;
    // True while the blocks are decoded in parallel, false once the plain decode has taken over.
    bool parallel() const { return !useSequential_; }

  private:
    // Decoded bytes of one block, in order.
    struct Piece {
        std::unique_ptr<uint8_t[]> bytes;
        size_t length = 0;
    };
    // The block being decoded into it: block i lives in slot i % slotCount_.
    struct Slot {
        enum State { kDecoding, kDone, kFailed } state = kDecoding;  // decoding also before it is claimed
        std::deque<Piece> pieces;  // decoded and not yet taken by the reader
    };

    void Work();
    void Decode(size_t index, std::vector<uint8_t>& wrapped);
    bool DecodeBlock(size_t index, const std::vector<uint8_t>& wrapped);
    bool Publish(size_t index, Piece& piece);
    std::unique_ptr<uint8_t[]> TakeSpareBytes();
    bool TakeNextPiece();
    void ReleasePiece();
    bool SwitchToSequential();
    void StopWorkers();

    const uint8_t* bytes_;
    size_t size_;
    DecodedStream& sequential_;
    DecodeWatcher decodeStarts_;
    std::vector<Bzip2Block> blocks_;
    bool useSequential_ = true;
    bool failed_ = false;
    uint64_t delivered_ = 0;
    Piece piece_;  // the reader's: the piece being handed out
    size_t pieceOffset_ = 0;
    bool havePiece_ = false;

    Mutex mutex_;
    ConditionVariable changed_;  // a piece published, taken or released, a block claimed or done
    std::unique_ptr<Slot[]> slots_;
    size_t slotCount_ = 0;
    size_t nextToClaim_ = 0;
    size_t current_ = 0;                             // the block being handed out
    size_t waitingBytes_ = 0;                        // published and not yet handed out whole
    std::vector<std::unique_ptr<uint8_t[]>> spare_;  // pieces' memory, for the next pieces
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace orv
