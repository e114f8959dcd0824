#pragma once
// A whole file mapped read-only, for the package builder's reads of the files it diffs. A
// mapping costs no copy, and its pages are the file's own: the kernel can drop them under
// memory pressure and read them again, where a copy would have to go to swap. The file must
// not change while it is mapped (a publisher's trees do not).

#include <cstdint>
#include <span>
#include <string>

namespace orv {

class MappedFile {
  public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps the file at the host path (UTF-8 on every host). False when it cannot be opened or
    // mapped; an empty file maps to no bytes and succeeds.
    bool Open(const std::string& path);

    std::span<const uint8_t> Bytes() const { return {data_, size_}; }

  private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    void* view_ = nullptr;  // what the host gave back, to be unmapped; null for an empty file
};

}  // namespace orv
