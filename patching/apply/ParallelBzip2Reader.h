#pragma once
// Decodes one bzip2 stream held in memory on several threads: its blocks (see Bzip2Blocks.h) are
// decoded as one-block streams by worker threads, and their output is handed on in order through
// a window of a few blocks, so that the memory used does not grow with the stream.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "patching/apply/Bzip2Blocks.h"
#include "patching/apply/Bzip2Reader.h"
#include "platform/LargeBuffer.h"

namespace orv {

// A block's decoded bytes. It only grows and is kept for later blocks, so that its pages are
// cleared by the system once; fresh memory is costly, above all for several threads at once.
struct OutputBuffer {
    bool Grow();

    std::unique_ptr<LargeBuffer> buffer;
    uint8_t* data = nullptr;
    size_t capacity = 0;
    size_t length = 0;
};

class ParallelBzip2Reader : public DecodedStream {
  public:
    // bytes and size: exactly the compressed stream. sequential: a reader of the same stream from
    // its start, taken over when the stream cannot be split with confidence (fewer than two
    // blocks, a false magic) or a block does not decode cleanly; the bytes delivered and the
    // failure reported are then exactly those of a plain decode. threads below 2 decode plainly.
    // decodeStarts, when given, is called with a block's index on the thread that is about to
    // decode it (tests watch the decodes overlap with it).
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
    struct Slot {
        enum State { kFree, kReady, kFailed } state = kFree;  // free also while a thread decodes into it
        OutputBuffer output;
    };
    // What one decoding thread keeps from block to block.
    struct PieceScratch {
        std::vector<uint8_t> piece;  // the block re-wrapped as a stream
    };

    void Work();
    void Decode(size_t index, PieceScratch& scratch);
    bool WaitForCurrent();
    void ReleaseCurrent();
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

    std::mutex mutex_;
    std::condition_variable blockDone_;
    std::condition_variable roomFreed_;
    std::unique_ptr<Slot[]> slots_;  // block i lives in slot i % slotCount_
    size_t slotCount_ = 0;
    PieceScratch readerScratch_;  // for the blocks the reader decodes itself
    size_t nextToClaim_ = 0;
    size_t current_ = 0;  // the block being handed out
    bool haveCurrent_ = false;
    size_t currentOffset_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace orv
