#pragma once
// The old content a patch is applied to, read where the control tuples point. A patch inside the
// patcher reads its old file range by range as the tuples ask, through a window of a few hundred
// kilobytes, so that a large file is never held whole; a patch applied in memory reads the
// caller's bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "patching/apply/DeltaError.h"
#include "platform/FileSystem.h"

namespace orv {

class OldImage {
  public:
    virtual ~OldImage() = default;
    virtual int32_t Size() const = 0;
    // The old bytes from position on (0 <= position < Size()): at least one and at most length of
    // them, their count in available; null when they cannot be read.
    virtual const uint8_t* Bytes(int32_t position, int32_t length, int32_t& available) = 0;
    // What a failed read is reported as.
    virtual DeltaResult ReadFailure() const = 0;
};

class OldImageInMemory : public OldImage {
  public:
    OldImageInMemory(const uint8_t* bytes, int32_t size) : bytes_(bytes), size_(size) {}
    int32_t Size() const override { return size_; }
    const uint8_t* Bytes(int32_t position, int32_t length, int32_t& available) override {
        available = length;
        return bytes_ + position;
    }
    // Never asked for: bytes in memory are always there.
    DeltaResult ReadFailure() const override { return DeltaFailure(DeltaError::OutOfMemory); }

  private:
    const uint8_t* bytes_;
    int32_t size_;
};

class OldFileWindow : public OldImage {
  public:
    // The empty path is an empty old image: no file is opened.
    DeltaResult Open(const std::string& path);
    // False when the file does not close.
    bool Close();

    int32_t Size() const override { return size_; }
    const uint8_t* Bytes(int32_t position, int32_t length, int32_t& available) override;
    DeltaResult ReadFailure() const override { return DeltaFailure(DeltaError::OldFileUnread, path_); }

  private:
    bool Load(int32_t position, int32_t length);

    std::string path_;
    File file_;
    int32_t size_ = 0;
    std::unique_ptr<uint8_t[]> window_;
    int32_t windowStart_ = 0;
    int32_t windowLength_ = 0;
    int32_t filePosition_ = 0;  // where the next read starts without a seek; -1 unknown
};

}  // namespace orv
