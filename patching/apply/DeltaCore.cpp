#include "patching/apply/DeltaCore.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "patching/DeltaFormat.h"
#include "patching/apply/Bzip2Memory.h"
#include "patching/apply/ParallelBzip2Reader.h"

namespace orv {
namespace {

// The new image is produced and handed on in pieces of this size, never held whole.
constexpr size_t kChunkSize = 256 << 10;

// True when start + length runs past limit, all taken as unsigned 32-bit numbers, so that a
// sum below zero also runs past it.
bool RunsPast(int32_t start, int32_t length, int32_t limit) {
    return static_cast<uint32_t>(Add32(start, length)) > static_cast<uint32_t>(limit);
}

std::atomic<int> g_decodeThreads{0};

// Parallel decoding costs a thread and a decoder (some megabytes) for each core, and a few
// megabytes of decoded bytes waiting; below this size of new file the streams are too short to
// pay for starting the threads.
constexpr int32_t kParallelFromNewSize = 4 << 20;

// The piece of the new image being filled; handed to the sink whenever it is full and at the end.
class ChunkedImage {
  public:
    ChunkedImage(uint8_t* buffer, size_t capacity, NewImageSink& sink)
        : buffer_(buffer), capacity_(capacity), sink_(sink) {}
    uint8_t* Space() const { return buffer_ + filled_; }
    size_t Room() const { return capacity_ - filled_; }
    void Advance(size_t bytes) {
        filled_ += bytes;
        if (filled_ == capacity_) Flush();
    }
    void Flush() {
        sink_.Write(buffer_, filled_);
        filled_ = 0;
    }

  private:
    uint8_t* buffer_;
    size_t capacity_;
    size_t filled_ = 0;
    NewImageSink& sink_;
};

bool ReadPatchInt(DecodedStream& stream, int32_t& value, bool& libraryError) {
    uint8_t bytes[8];
    const int32_t got = stream.Read(bytes, 8);
    if (got < 0) libraryError = true;
    if (got != 8) return false;
    value = DecodePatchInt(bytes);
    return true;
}

// The stream is consumed when a further read of one byte delivers nothing and fails in nothing.
bool IsConsumed(DecodedStream& stream) {
    uint8_t extra;
    return stream.Read(&extra, 1) == 0;
}

// Adds the old bytes to the new ones, each modulo 256, eight at a time in a 64-bit word (the
// build's optimisation level does not vectorise the plain loop, and the bytes of a file pass here
// one by one otherwise): the low seven bits of every byte are added apart, so that no carry
// crosses into the next byte, and each byte's top bit is then put back by exclusive or.
void AddOldBytes(uint8_t* target, const uint8_t* source, size_t count) {
    constexpr uint64_t kLowSevenBits = 0x7F7F7F7F7F7F7F7F;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t newWord;
        uint64_t oldWord;
        std::memcpy(&newWord, target + i, 8);
        std::memcpy(&oldWord, source + i, 8);
        const uint64_t sum =
            ((newWord & kLowSevenBits) + (oldWord & kLowSevenBits)) ^ ((newWord ^ oldWord) & ~kLowSevenBits);
        std::memcpy(target + i, &sum, 8);
    }
    for (; i < count; ++i)
        target[i] = static_cast<uint8_t>(target[i] + source[i]);
}

constexpr int64_t kStreamFailed = -1;
constexpr int64_t kOldUnread = -2;

// Moves length bytes of the stream into the new image. With an old image, each byte whose old
// position (oldPos onward) lies inside it gets the old byte added; the others stay as the
// stream gave them. The bytes delivered (fewer than length when the stream ends); kStreamFailed
// when the library reports an error or length is negative, kOldUnread when the old bytes cannot
// be read.
int64_t TakeBytes(DecodedStream& stream, int32_t length, OldImage* old, int32_t oldPos, ChunkedImage& image) {
    if (length < 0) return kStreamFailed;  // the library refuses a negative length
    int64_t done = 0;
    while (done < length) {
        const int32_t piece = static_cast<int32_t>(std::min<int64_t>(length - done, image.Room()));
        uint8_t* target = image.Space();
        const int32_t got = stream.Read(target, piece);
        if (got < 0) return kStreamFailed;
        if (old != nullptr) {
            const int64_t base = int64_t{oldPos} + done;
            int64_t i = std::max<int64_t>(0, -base);
            const int64_t last = std::min<int64_t>(got, int64_t{old->Size()} - base);
            while (i < last) {
                int32_t available = 0;
                const uint8_t* source =
                    old->Bytes(static_cast<int32_t>(base + i), static_cast<int32_t>(last - i), available);
                if (source == nullptr) return kOldUnread;
                AddOldBytes(target + i, source, static_cast<size_t>(available));
                i += available;
            }
        }
        image.Advance(static_cast<size_t>(got));
        done += got;
        if (got < piece) break;
    }
    return done;
}

class VectorSink : public NewImageSink {
  public:
    explicit VectorSink(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    void Write(const uint8_t* bytes, size_t size) override {
        bytes_.insert(bytes_.end(), bytes, bytes + size);
    }

  private:
    std::vector<uint8_t>& bytes_;
};

constexpr size_t kNewBytesReservedAhead = size_t{16} << 20;

DeltaResult ApplyDeltaInMemoryOrThrow(const uint8_t* oldBytes, size_t oldSize, const uint8_t* patchBytes,
                                      size_t patchSize, std::vector<uint8_t>& newBytes) {
    PatchInMemory patch;
    if (DeltaResult opened = OpenPatchInMemory(patchBytes, patchSize, patch); !opened.ok()) return opened;
    // The patch names the new size, and a damaged or hostile one names any size: room is made
    // ahead only up to a bound, and beyond it by the bytes that really arrive.
    if (patch.layout.newSize >= 0)
        newBytes.reserve(std::min<size_t>(static_cast<size_t>(patch.layout.newSize), kNewBytesReservedAhead));
    VectorSink sink(newBytes);
    if (oldSize > INT32_MAX) return DeltaFailure(DeltaError::OldFileUnread);
    OldImageInMemory old(oldBytes, static_cast<int32_t>(oldSize));
    return ApplyPatchInMemory(patch, old, sink);
}

}  // namespace

int32_t DeltaLayout::ControlStart() const {
    return kDeltaHeaderSize;
}

bool DeltaLayout::StreamsStartInside(int32_t size) const {
    const auto inside = [size](int32_t start) { return start >= 0 && start <= size; };
    return inside(DiffStart()) && (twoStreams || inside(ExtraStart()));
}

DeltaResult ParseDeltaHeader(const uint8_t* header, int32_t size, DeltaLayout& layout) {
    const DeltaStreamCount streams = StreamsOfMagic(header);
    if (streams == DeltaStreamCount::Unknown) return DeltaFailure(DeltaError::CorruptPatch);
    layout.twoStreams = streams == DeltaStreamCount::Two;
    layout.controlLength = DecodePatchInt(header + kDeltaControlLengthAt);
    layout.diffLength = DecodePatchInt(header + kDeltaDiffLengthAt);
    layout.newSize = DecodePatchInt(header + kDeltaNewSizeAt);
    if (layout.twoStreams && layout.ExtraStart() != size) return DeltaFailure(DeltaError::CorruptPatch);
    return {};
}

int DecodeThreads(int32_t newSize) {
    const int chosen = g_decodeThreads.load();
    if (chosen > 0) return chosen;
    if (newSize < kParallelFromNewSize) return 1;
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

DeltaResult ApplyControlTuples(const DeltaLayout& layout, const DeltaStreams& streams, OldImage& old,
                               NewImageSink& sink) {
    const int32_t newSize = layout.newSize;
    const size_t chunkSize = std::min<size_t>(kChunkSize, static_cast<size_t>(newSize) + 1);
    std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[chunkSize]);
    if (chunk == nullptr) return DeltaFailure(DeltaError::OutOfMemory);
    ChunkedImage image(chunk.get(), chunkSize, sink);

    int32_t newPos = 0;
    int32_t oldPos = 0;
    bool libraryError = false;
    while (static_cast<uint32_t>(newPos) < static_cast<uint32_t>(newSize)) {
        if (sink.Abandoned()) return DeltaFailure(DeltaError::WriteRefused);
        int32_t diffLen = 0;
        int32_t extraLen = 0;
        int32_t oldStep = 0;
        int32_t oldSkip = 0;
        DecodedStream& control = *streams.control;
        const bool tupleRead = layout.twoStreams ? ReadPatchInt(control, diffLen, libraryError) &&
                                                       ReadPatchInt(control, oldSkip, libraryError)
                                                 : ReadPatchInt(control, diffLen, libraryError) &&
                                                       ReadPatchInt(control, extraLen, libraryError) &&
                                                       ReadPatchInt(control, oldStep, libraryError);
        if (libraryError) return DeltaFailure(DeltaError::StreamUnreadable);
        if (!tupleRead) return DeltaFailure(DeltaError::ControlShort);
        if (layout.twoStreams) oldPos = Add32(oldPos, oldSkip);

        if (RunsPast(newPos, diffLen, newSize)) return DeltaFailure(DeltaError::DiffPastEnd);
        const int64_t gotDiff = TakeBytes(*streams.diff, diffLen, &old, oldPos, image);
        if (gotDiff == kOldUnread) return old.ReadFailure();
        if (gotDiff < 0) return DeltaFailure(DeltaError::StreamUnreadable);
        if (gotDiff != diffLen) return DeltaFailure(DeltaError::DiffShort);
        newPos = Add32(newPos, diffLen);
        oldPos = Add32(oldPos, diffLen);

        if (!layout.twoStreams) {
            if (RunsPast(newPos, extraLen, newSize)) return DeltaFailure(DeltaError::ExtraPastEnd);
            const int64_t gotExtra = TakeBytes(*streams.extra, extraLen, nullptr, 0, image);
            if (gotExtra < 0) return DeltaFailure(DeltaError::StreamUnreadable);
            if (gotExtra != extraLen) return DeltaFailure(DeltaError::ExtraShort);
            newPos = Add32(newPos, extraLen);
            oldPos = Add32(oldPos, oldStep);
        }
    }
    image.Flush();

    if (!IsConsumed(*streams.control)) return DeltaFailure(DeltaError::ControlLeftOver);
    if (!IsConsumed(*streams.diff)) return DeltaFailure(DeltaError::DiffLeftOver);
    if (streams.extra != nullptr && !IsConsumed(*streams.extra))
        return DeltaFailure(DeltaError::ExtraLeftOver);
    return {};
}

DeltaResult OpenPatchInMemory(const uint8_t* patchBytes, size_t patchSize, PatchInMemory& patch) {
    // Positions in the patch are 32-bit: nothing of 2 GiB or more can be described by one.
    if (patchSize < kDeltaHeaderSize || patchSize > INT32_MAX) return DeltaFailure(DeltaError::CorruptPatch);
    patch.bytes = patchBytes;
    patch.size = static_cast<int32_t>(patchSize);
    if (DeltaResult parsed = ParseDeltaHeader(patchBytes, patch.size, patch.layout); !parsed.ok())
        return parsed;
    const int32_t starts[3] = {patch.layout.ControlStart(), patch.layout.DiffStart(),
                               patch.layout.ExtraStart()};
    const int streamCount = patch.layout.twoStreams ? 2 : 3;
    for (int i = 0; i < streamCount; ++i) {
        if (starts[i] < 0 || starts[i] > patch.size) return DeltaFailure(DeltaError::CorruptPatch);
        const int status = patch.readers[i].Open(patchBytes + starts[i], patchSize - starts[i], nullptr);
        if (status != BZ_OK) return DeltaFailure(DeltaError::StreamUnopened, std::to_string(status));
    }
    return {};
}

DeltaResult ApplyPatchInMemory(PatchInMemory& patch, OldImage& old, NewImageSink& sink) {
    const DeltaLayout& layout = patch.layout;
    if (layout.newSize < 0) return DeltaFailure(DeltaError::NegativeNewSize);
    const int threads = DecodeThreads(layout.newSize);
    ParallelBzip2Reader diff(patch.bytes + layout.DiffStart(), layout.DiffBytes(patch.size), patch.readers[1],
                             threads);
    ParallelBzip2Reader extra(patch.bytes + layout.ExtraStart(), layout.ExtraBytes(patch.size),
                              patch.readers[2], threads);
    const DeltaStreams streams{&patch.readers[0], &diff, layout.twoStreams ? nullptr : &extra};
    return ApplyControlTuples(layout, streams, old, sink);
}

DeltaResult ApplyDeltaInMemory(const uint8_t* oldBytes, size_t oldSize, const uint8_t* patchBytes,
                               size_t patchSize, std::vector<uint8_t>& newBytes) {
    newBytes.clear();
    DeltaResult result;
    try {
        result = ApplyDeltaInMemoryOrThrow(oldBytes, oldSize, patchBytes, patchSize, newBytes);
    } catch (const std::bad_alloc&) {
        result = DeltaFailure(DeltaError::OutOfMemory);  // as when the file form cannot allocate it
    }
    if (!result.ok()) newBytes.clear();
    return result;
}

void SetDeltaDecodeThreads(int threads) {
    g_decodeThreads.store(threads);
}

void ReleaseDeltaThreadState() {
    ReleaseRecycledMemory();
}

}  // namespace orv
