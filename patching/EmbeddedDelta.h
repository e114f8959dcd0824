#pragma once
// Applies one binary delta of the bsdiff family that lies inside a larger file (the patcher's
// own executable, or a temporary file holding an archive member's patch). Three-stream layout
// "BSDIFF40" (control, diff, extra) and two-stream layout "BSDIFF30"/"QSUFDIFF" (control, diff),
// every stream bzip2-compressed. Failures print a short diagnostic on standard output and
// return 1; the windowed program shows only the result.

#include <array>
#include <cstdint>
#include <string>

#include "platform/FileSystem.h"

// bzlib.h's reader handle, declared as bzlib.h declares it. The header itself stays out of
// here: on Windows it brings in windows.h, whose macros would rename names of ours.
typedef void BZFILE;

namespace orv {

// The six texts the applier takes, by index.
using DeltaPatchArgs = std::array<std::string, 6>;
enum DeltaPatchArg : size_t {
    kDeltaUnused = 0,     // callers pass the empty text
    kDeltaOldPath = 1,    // empty: an empty old image, no file is read
    kDeltaNewPath = 2,    // created, or replaced whole
    kDeltaContainer = 3,  // the file that holds the patch
    kDeltaOffset = 4,     // decimal offset of the patch in the container
    kDeltaSize = 5,       // decimal size of the patch
};

// 0 when the new file now holds exactly the patched content, 1 on every failure. The old
// file, the new file and the container may be one file: everything is read before the new
// content replaces the new path, and a failure leaves that path as it was.
int ApplyEmbeddedDelta(const DeltaPatchArgs& args);

// One compressed stream of a patch: its own handle on the container and a bzip2 reader on it.
class EmbeddedStream {
  public:
    EmbeddedStream() = default;
    EmbeddedStream(EmbeddedStream&& other) noexcept;
    EmbeddedStream& operator=(EmbeddedStream&& other) noexcept;
    EmbeddedStream(const EmbeddedStream&) = delete;
    ~EmbeddedStream();

    explicit operator bool() const { return reader_ != nullptr; }
    BZFILE* reader() const { return reader_; }
    // Closes the reader (its status does not matter) and then the file; false when the file
    // does not close.
    bool Close();

  private:
    friend EmbeddedStream OpenEmbeddedStream(const std::string&, int32_t, int32_t);
    File file_;
    BZFILE* reader_ = nullptr;
};

// Opens the container anew at offset + position and starts a bzip2 reader there.
EmbeddedStream OpenEmbeddedStream(const std::string& containerPath, int32_t offset, int32_t position);

// Reads until n bytes have arrived or the stream ends. Returns the bytes delivered (fewer than
// n only at the end of the stream), or -1 when the library reports an error or n is negative.
int32_t ReadStreamFully(BZFILE* reader, uint8_t* buffer, int32_t n);

// An 8-byte patch integer: sign in bit 7 of byte 7, magnitude from bytes 0 to 3 (little-endian,
// unsigned 32-bit); the value is the magnitude, negated when the sign is set, as int32.
int32_t DecodePatchInt(const uint8_t* bytes);

}  // namespace orv
