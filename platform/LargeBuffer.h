#pragma once
// Memory for whole-file images and other large working arrays: not zero-filled (its pages are
// committed only as they are written), and, when large, backed by huge pages where the host
// offers them, so that filling it costs few page faults.

#include <cstddef>
#include <cstdint>

namespace orv {

class LargeBuffer {
  public:
    explicit LargeBuffer(size_t bytes);
    ~LargeBuffer();
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;

    // Null when the memory could not be had.
    void* data() const { return data_; }
    uint8_t* bytes() const { return static_cast<uint8_t*>(data_); }

  private:
    void* data_ = nullptr;
};

}  // namespace orv
