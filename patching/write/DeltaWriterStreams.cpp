#include "patching/write/DeltaWriterStreams.h"

#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "patching/DeltaFormat.h"

namespace orv {

namespace {

// The streams are made and compressed in pieces of this size.
constexpr size_t kPieceSize = 1 << 20;

// A bzip2 stream fed a piece at a time.
class Bzip2Sink {
  public:
    // workFactor as the library takes it: 0 its default, 1 its fallback sort from the start. The
    // compressed bytes are the same whichever sort the library uses; only the time differs.
    explicit Bzip2Sink(std::vector<uint8_t>& packed, int workFactor = 0) : packed_(packed) {
        open_ = ok_ = BZ2_bzCompressInit(&stream_, 9, 0, workFactor) == BZ_OK;
    }
    ~Bzip2Sink() {
        if (open_) BZ2_bzCompressEnd(&stream_);
    }
    Bzip2Sink(const Bzip2Sink&) = delete;
    Bzip2Sink& operator=(const Bzip2Sink&) = delete;

    bool Put(const uint8_t* data, size_t size) {
        stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(data));
        stream_.avail_in = static_cast<unsigned int>(size);
        while (ok_ && stream_.avail_in > 0)
            ok_ = Step(BZ_RUN) == BZ_RUN_OK;
        return ok_;
    }

    bool Finish() {
        while (ok_) {
            const int rc = Step(BZ_FINISH);
            if (rc == BZ_STREAM_END) return true;
            ok_ = rc == BZ_FINISH_OK;
        }
        return false;
    }

  private:
    // One call of the library; what it wrote is appended to packed.
    int Step(int action) {
        char room[1 << 16];
        stream_.next_out = room;
        stream_.avail_out = sizeof room;
        const int rc = BZ2_bzCompress(&stream_, action);
        packed_.insert(packed_.end(), room, room + (sizeof room - stream_.avail_out));
        return rc;
    }

    bz_stream stream_{};
    bool open_ = false;  // the library holds memory for the stream
    bool ok_ = false;
    std::vector<uint8_t>& packed_;
};

// A diff stream this much zeros or more (a file that changed in few places, such as a class
// archive whose entries mostly kept their bytes) runs, after bzip2's own run-length step, into
// long periodic stretches: its main sort then spends its whole budget on each block before it
// gives up for the fallback sort, which is cheaper to use from the start. A diff stream with
// fewer zeros (machine code whose addresses moved) sorts faster with the main sort.
constexpr double kRepetitiveZeros = 0.98;
constexpr int64_t kSampleStep = 61;  // not a power of two, so as not to follow the data's strides

int DiffWorkFactor(std::span<const uint8_t> oldData, std::span<const uint8_t> newData,
                   const std::vector<ControlEntry>& entries) {
    int64_t sampled = 0, zeros = 0;
    for (const ControlEntry& entry : entries)
        for (int64_t i = 0; i < entry.diffLength; i += kSampleStep) {
            ++sampled;
            zeros += newData[static_cast<size_t>(entry.newStart + i)] ==
                             oldData[static_cast<size_t>(entry.oldStart + i)]
                         ? 1
                         : 0;
        }
    return sampled > 0 && static_cast<double>(zeros) >= kRepetitiveZeros * static_cast<double>(sampled) ? 1
                                                                                                        : 0;
}

// out[i] = cur[i] - old[i] for count bytes, each modulo 256, eight at a time: in each byte of a
// word the low seven bits are subtracted with the top bit lent, so that no borrow crosses into
// the next byte, and the top bit is put right afterwards. The diff stream is as long as the new
// file, and most of it is these subtractions.
void SubtractBytes(const uint8_t* cur, const uint8_t* old, int64_t count, uint8_t* out) {
    constexpr uint64_t kTop = 0x8080808080808080ull;
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, cur + i, 8);
        std::memcpy(&b, old + i, 8);
        const uint64_t difference = ((a | kTop) - (b & ~kTop)) ^ ((a ^ ~b) & kTop);
        std::memcpy(out + i, &difference, 8);
    }
    for (; i < count; ++i)
        out[i] = static_cast<uint8_t>(cur[i] - old[i]);
}

}  // namespace

// The control stream: three patch integers for each entry.
bool CompressControl(const std::vector<ControlEntry>& entries, std::vector<uint8_t>& packed) {
    Bzip2Sink sink(packed);
    std::vector<uint8_t> piece;
    for (size_t i = 0; i < entries.size(); ++i) {
        const ControlEntry& entry = entries[i];
        const int64_t oldAfter = entry.oldStart + entry.diffLength;
        const int64_t nextOld = i + 1 < entries.size() ? entries[i + 1].oldStart : oldAfter;
        PutPatchInt(entry.diffLength, piece);
        PutPatchInt(entry.extraLength, piece);
        PutPatchInt(nextOld - oldAfter, piece);
        if (piece.size() >= kPieceSize || i + 1 == entries.size()) {
            if (!sink.Put(piece.data(), piece.size())) return false;
            piece.clear();
        }
    }
    return sink.Finish();
}

// The diff stream: new bytes minus old bytes, made a piece at a time.
bool CompressDiff(std::span<const uint8_t> oldData, std::span<const uint8_t> newData,
                  const std::vector<ControlEntry>& entries, std::vector<uint8_t>& packed) {
    Bzip2Sink sink(packed, DiffWorkFactor(oldData, newData, entries));
    // The piece only as large as the stream needs and left uninitialised: most deltas of archive
    // members are far shorter than a piece, and the delta from the empty file has no diff bytes.
    int64_t streamLength = 0;
    for (const ControlEntry& entry : entries)
        streamLength += entry.diffLength;
    const auto piece = std::make_unique_for_overwrite<uint8_t[]>(
        static_cast<size_t>(std::min<int64_t>(streamLength, kPieceSize)));
    for (const ControlEntry& entry : entries) {
        for (int64_t done = 0; done < entry.diffLength;) {
            const int64_t length = std::min<int64_t>(entry.diffLength - done, kPieceSize);
            const uint8_t* cur = newData.data() + entry.newStart + done;
            const uint8_t* old = oldData.data() + entry.oldStart + done;
            SubtractBytes(cur, old, length, piece.get());
            if (!sink.Put(piece.get(), static_cast<size_t>(length))) return false;
            done += length;
        }
    }
    return sink.Finish();
}

// The extra stream: new bytes as they are, straight from the new file.
bool CompressExtra(std::span<const uint8_t> newData, const std::vector<ControlEntry>& entries,
                   std::vector<uint8_t>& packed) {
    Bzip2Sink sink(packed);
    for (const ControlEntry& entry : entries)
        if (!sink.Put(newData.data() + entry.newStart + entry.diffLength,
                      static_cast<size_t>(entry.extraLength)))
            return false;
    return sink.Finish();
}

BoundedStream CompressExtraBelow(std::span<const uint8_t> newData, const std::vector<ControlEntry>& entries,
                                 size_t limit, std::vector<uint8_t>& packed) {
    const size_t before = packed.size();
    auto reached = [&] { return packed.size() - before >= limit; };
    Bzip2Sink sink(packed);
    for (const ControlEntry& entry : entries) {
        // Fed a piece at a time, so that it stops within a piece or so of where the limit falls;
        // how the input is cut does not change bzip2's output.
        const uint8_t* extra = newData.data() + entry.newStart + entry.diffLength;
        for (int64_t done = 0; done < entry.extraLength;) {
            const size_t length = static_cast<size_t>(std::min<int64_t>(entry.extraLength - done, kPieceSize));
            if (!sink.Put(extra + done, length)) return BoundedStream::Failed;
            if (reached()) return BoundedStream::ReachedLimit;
            done += static_cast<int64_t>(length);
        }
    }
    if (!sink.Finish()) return BoundedStream::Failed;
    return reached() ? BoundedStream::ReachedLimit : BoundedStream::Made;
}

}  // namespace orv
