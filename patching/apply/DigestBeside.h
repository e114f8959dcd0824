#pragma once
// The MD5 of bytes as they are written, taken on a thread of its own: for a large file whose
// writer's own thread is the slower part of the work (the decoding, or the copying of a rebuilt
// archive), the digest then costs that thread only a copy of the bytes. They are gathered into
// pieces of a quarter megabyte; a few pieces wait at most, and the writer waits when they all do.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "base/Md5Digest.h"
#include "platform/Md5.h"
#include "platform/Sync.h"

namespace orv {

class DigestBeside {
  public:
    DigestBeside();
    DigestBeside(const DigestBeside&) = delete;
    DigestBeside& operator=(const DigestBeside&) = delete;
    ~DigestBeside();

    void Add(const uint8_t* bytes, size_t size);
    // The digest of every byte added; none when the digest library failed.
    std::optional<Md5Digest> Finish();

  private:
    void HashWaitingPieces();
    void HandOver();  // the piece being gathered, to the thread

    Mutex mutex_;
    ConditionVariable changed_;
    std::vector<std::vector<uint8_t>> waiting_;  // in the order they were added
    std::vector<std::vector<uint8_t>> spare_;
    std::vector<uint8_t> gathering_;  // the writer's alone
    bool finishing_ = false;
    Md5Hasher hasher_;   // the thread's alone while it runs
    bool hashed_ = true;
    std::thread thread_;  // not started: every piece is hashed on the writer's thread
};

}  // namespace orv
