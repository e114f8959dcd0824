#pragma once
// Decompresses one bzip2 stream front to back with libbz2's streaming interface. The compressed
// bytes come first from memory and then, when a file is given, from that file onward from its
// current position: one decoder serves patches held in memory and patches inside a container.

#include <bzlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace orv {

// A stream of decompressed bytes, read front to back.
class DecodedStream {
  public:
    virtual ~DecodedStream() = default;
    // Delivers n bytes, or fewer only at the end of the stream; -1 when the compressed data is
    // damaged or cut short, or n is negative. After the end every read delivers 0.
    virtual int32_t Read(uint8_t* buffer, int32_t n) = 0;
};

class Bzip2Reader : public DecodedStream {
  public:
    Bzip2Reader() = default;
    Bzip2Reader(const Bzip2Reader&) = delete;
    Bzip2Reader& operator=(const Bzip2Reader&) = delete;
    ~Bzip2Reader() override;

    // Starts decoding size bytes at bytes, then what follows in rest (may be null). The libbz2
    // status: BZ_OK when the decoder started.
    int Open(const uint8_t* bytes, size_t size, std::FILE* rest);
    int32_t Read(uint8_t* buffer, int32_t n) override;

  private:
    bool Refill();

    bz_stream stream_{};
    bool open_ = false;
    bool ended_ = false;
    bool failed_ = false;
    const uint8_t* memory_ = nullptr;
    size_t memoryLeft_ = 0;
    std::FILE* rest_ = nullptr;
    std::unique_ptr<uint8_t[]> fileBuffer_;
};

}  // namespace orv
