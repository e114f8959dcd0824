#pragma once
// The delta container of the bsdiff family, as the patcher applies it and mkpatch writes it:
//
//   bytes 0-7    the magic: "BSDIFF40" (three streams: control, diff, extra), or "BSDIFF30" or
//                "QSUFDIFF" (two streams: control, diff; the diff stream runs to the patch's end)
//   bytes 8-15   the control stream's length
//   bytes 16-23  the diff stream's length
//   bytes 24-31  the new file's length
//   then the streams, each one bzip2 stream, in that order.
//
// Every number, in the header and in the control stream, is a patch integer (DecodePatchInt).
// The applier, the writer, the progress bar and the room estimate all read these facts here.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace orv {

constexpr size_t kDeltaHeaderSize = 32;
constexpr size_t kDeltaMagicSize = 8;
constexpr size_t kDeltaControlLengthAt = 8;
constexpr size_t kDeltaDiffLengthAt = 16;
constexpr size_t kDeltaNewSizeAt = 24;
constexpr size_t kPatchIntSize = 8;

// The magic mkpatch writes.
constexpr char kThreeStreamDeltaMagic[] = "BSDIFF40";

enum class DeltaStreamCount { Three, Two, Unknown };

// Which layout the magic at the start of header names.
DeltaStreamCount StreamsOfMagic(const uint8_t* header);

// An 8-byte patch integer: sign in bit 7 of byte 7, magnitude from bytes 0 to 3 (little-endian,
// unsigned 32-bit); the value is the magnitude, negated when the sign is set, as int32. Bytes 4
// to 6 and the rest of byte 7 are not read: positions in a patch are 32-bit.
int32_t DecodePatchInt(const uint8_t* bytes);

// The new file's length that the header of the delta at offset in the open package names (it may
// be below zero in a damaged one), or -1 when a patch of size bytes holds no header or the header
// cannot be read. Moves the stream's position.
int64_t ReadDeltaNewSize(std::FILE* package, int32_t offset, int32_t size);

// Appends the 8 bytes of value as a writer lays it out: the magnitude little-endian in 63 bits,
// the sign in the top bit.
void PutPatchInt(int64_t value, std::vector<uint8_t>& out);

// Appends the 32-byte header of a three-stream delta.
void PutThreeStreamHeader(int64_t controlLength, int64_t diffLength, int64_t newSize, std::vector<uint8_t>& out);

}  // namespace orv
