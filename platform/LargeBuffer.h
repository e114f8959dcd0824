#pragma once
// Memory for large working arrays (a suffix array of a whole file): not zero-filled by us, and
// backed by huge pages where the host offers them, so that filling it costs few page faults.

#include <cstddef>

namespace orv {

class LargeBuffer {
  public:
    explicit LargeBuffer(size_t bytes);
    ~LargeBuffer();
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;

    void* data() const { return data_; }  // null when the memory could not be had
    size_t size() const { return size_; }

  private:
    void* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace orv
