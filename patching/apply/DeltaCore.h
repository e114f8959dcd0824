#pragma once
// The buffer-level core of the delta applier, shared by its two fronts (DeltaApply.h for patches
// in memory, EmbeddedDelta.h for patches inside a file): the header, and the control tuples that
// turn the decoded streams and an old image into the new image, front to back, into a sink.
// Three-stream layout "BSDIFF40" (control, diff, extra) and two-stream layout
// "BSDIFF30"/"QSUFDIFF" (control, diff), every stream bzip2-compressed. It includes bzlib.h, which
// on Windows brings in windows.h: only the applier's own files include it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "patching/apply/Bzip2Reader.h"
#include "patching/apply/DeltaApply.h"
#include "patching/apply/OldImage.h"

namespace orv {

// Where the new image goes as it is produced, front to back, in pieces.
class NewImageSink {
  public:
    virtual ~NewImageSink() = default;
    virtual void Write(const uint8_t* bytes, size_t size) = 0;
    // True when the new image is no longer wanted: the tuples stop, with WriteRefused.
    virtual bool Abandoned() const { return false; }
};

// Signed 32-bit sums that wrap as the patch format defines them, without undefined behaviour.
inline int32_t Add32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// What the 32-byte header says.
struct DeltaLayout {
    bool twoStreams = false;
    int32_t controlLength = 0;
    int32_t diffLength = 0;
    int32_t newSize = 0;

    int32_t ControlStart() const;
    int32_t DiffStart() const { return Add32(ControlStart(), controlLength); }
    int32_t ExtraStart() const { return Add32(DiffStart(), diffLength); }

    // The bytes of the diff and extra streams as the header places them inside a patch of size
    // bytes; 0 when they do not lie inside it.
    size_t DiffBytes(int32_t size) const { return RangeInside(DiffStart(), ExtraStart(), size); }
    size_t ExtraBytes(int32_t size) const { return twoStreams ? 0 : RangeInside(ExtraStart(), size, size); }
    // Whether every stream starts inside a patch of size bytes.
    bool StreamsStartInside(int32_t size) const;

    static size_t RangeInside(int32_t start, int32_t end, int32_t size) {
        if (start < 0 || end < start || end > size) return 0;
        return static_cast<size_t>(end - start);
    }
};

// The magic, and for the two-stream layout the lengths against the patch size (size bytes).
DeltaResult ParseDeltaHeader(const uint8_t* header, int32_t size, DeltaLayout& layout);

// The decompressed streams of one patch; extra is null in the two-stream layout.
struct DeltaStreams {
    DecodedStream* control = nullptr;
    DecodedStream* diff = nullptr;
    DecodedStream* extra = nullptr;
};

// Steps through the control tuples, producing the new image of layout.newSize bytes front to back
// into the sink, and checks that every stream has been used up.
DeltaResult ApplyControlTuples(const DeltaLayout& layout, const DeltaStreams& streams, OldImage& old,
                               NewImageSink& sink);

// How many threads decode a large stream of a patch whose new image has newSize bytes.
int DecodeThreads(int32_t newSize);

// A whole patch held in memory, its decoders open on its streams: a stream starts inside the
// patch and may run to its end.
struct PatchInMemory {
    const uint8_t* bytes = nullptr;
    int32_t size = 0;
    DeltaLayout layout;
    Bzip2Reader readers[3];
};

DeltaResult OpenPatchInMemory(const uint8_t* patchBytes, size_t patchSize, PatchInMemory& patch);
// The new image into the sink; the large streams are decoded on several threads (DecodeThreads).
DeltaResult ApplyPatchInMemory(PatchInMemory& patch, OldImage& old, NewImageSink& sink);

}  // namespace orv
