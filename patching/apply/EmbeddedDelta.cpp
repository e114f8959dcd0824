#include "patching/apply/EmbeddedDelta.h"

#include <bzlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "patching/DeltaFormat.h"
#include "patching/WorkReport.h"
#include "patching/apply/Bzip2Memory.h"
#include "patching/apply/Bzip2Reader.h"
#include "patching/apply/DigestBeside.h"
#include "patching/apply/ParallelBzip2Reader.h"
#include "platform/DecimalText.h"
#include "platform/FileReplace.h"
#include "platform/FileSystem.h"
#include "platform/LargeBuffer.h"
#include "platform/Md5.h"

namespace orv {
namespace {

// The new image is produced and handed on in pieces of this size, never held whole.
constexpr size_t kChunkSize = 1 << 20;

// Signed 32-bit sums that wrap as the patch format defines them, without undefined behaviour.
int32_t Add32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// True when start + length runs past limit, all taken as unsigned 32-bit numbers, so that a
// sum below zero also runs past it.
bool RunsPast(int32_t start, int32_t length, int32_t limit) {
    return static_cast<uint32_t>(Add32(start, length)) > static_cast<uint32_t>(limit);
}

// Where the diagnostics of the in-memory form go while a caller holds them back (see
// ApplyDeltaInMemory); null: straight to standard output.
thread_local std::string* t_heldMessages = nullptr;

void Say(const std::string& message) {
    if (t_heldMessages != nullptr)
        t_heldMessages->append(message);
    else
        std::printf("%s", message.c_str());
}

int Fail(const char* message) {
    Say(message);
    return 1;
}

// What the 32-byte header says.
struct DeltaLayout {
    bool twoStreams = false;
    int32_t controlLength = 0;
    int32_t diffLength = 0;
    int32_t newSize = 0;

    int32_t ControlStart() const { return kDeltaHeaderSize; }
    int32_t DiffStart() const { return Add32(kDeltaHeaderSize, controlLength); }
    int32_t ExtraStart() const { return Add32(DiffStart(), diffLength); }

    // The bytes of the diff and extra streams as the header places them inside a patch of size
    // bytes; 0 when they do not lie inside it.
    size_t DiffBytes(int32_t size) const { return RangeInside(DiffStart(), ExtraStart(), size); }
    size_t ExtraBytes(int32_t size) const { return twoStreams ? 0 : RangeInside(ExtraStart(), size, size); }

    static size_t RangeInside(int32_t start, int32_t end, int32_t size) {
        if (start < 0 || end < start || end > size) return 0;
        return static_cast<size_t>(end - start);
    }
};

// The magic, and for the two-stream layout the lengths against the patch size: 0, or 1 after
// the message.
int ParseDeltaHeader(const uint8_t* header, int32_t size, DeltaLayout& layout) {
    const DeltaStreamCount streams = StreamsOfMagic(header);
    if (streams == DeltaStreamCount::Unknown) return Fail("Corrupt patch\n");
    layout.twoStreams = streams == DeltaStreamCount::Two;
    layout.controlLength = DecodePatchInt(header + kDeltaControlLengthAt);
    layout.diffLength = DecodePatchInt(header + kDeltaDiffLengthAt);
    layout.newSize = DecodePatchInt(header + kDeltaNewSizeAt);
    if (layout.twoStreams && layout.ExtraStart() != size) return Fail("Corrupt patch\n");
    return 0;
}

std::atomic<int> g_decodeThreads{0};

// Parallel decoding holds a few decoded blocks (some megabytes each) and a decoder for each
// thread. From this size of new file on that is well below the whole new image, which the
// applier never holds, so the memory stays below old + new.
constexpr int32_t kParallelFromNewSize = 32 << 20;

int DecodeThreads(int32_t newSize) {
    const int chosen = g_decodeThreads.load();
    if (chosen > 0) return chosen;
    if (newSize < kParallelFromNewSize) return 1;
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Where the new image goes as it is produced, front to back.
class NewImageSink {
  public:
    virtual ~NewImageSink() = default;
    virtual void Write(const uint8_t* bytes, size_t size) = 0;
};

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

// The decompressed streams of one patch; extra is null in the two-stream layout.
struct DeltaStreams {
    DecodedStream* control = nullptr;
    DecodedStream* diff = nullptr;
    DecodedStream* extra = nullptr;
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

// Moves length bytes of the stream into the new image. With an old image, each byte whose old
// position (oldPos onward) lies inside it gets the old byte added; the others stay as the
// stream gave them. The bytes delivered (fewer than length when the stream ends), or -1 when
// the library reports an error or length is negative.
int64_t TakeBytes(DecodedStream& stream, int32_t length, const uint8_t* oldBytes, int32_t oldSize,
                  int32_t oldPos, ChunkedImage& image) {
    if (length < 0) return -1;  // the library refuses a negative length
    int64_t done = 0;
    while (done < length) {
        const int32_t piece = static_cast<int32_t>(std::min<int64_t>(length - done, image.Room()));
        uint8_t* target = image.Space();
        const int32_t got = stream.Read(target, piece);
        if (got < 0) return -1;
        if (oldBytes != nullptr) {
            const int64_t base = int64_t{oldPos} + done;
            const int64_t first = std::max<int64_t>(0, -base);
            const int64_t last = std::min<int64_t>(got, int64_t{oldSize} - base);
            const uint8_t* source = oldBytes + base;
            for (int64_t i = first; i < last; ++i)
                target[i] = static_cast<uint8_t>(target[i] + source[i]);
        }
        image.Advance(static_cast<size_t>(got));
        done += got;
        if (got < piece) break;
    }
    return done;
}

// Steps through the control tuples, producing the new image front to back into the sink, and
// checks that every stream has been used up: 0, or 1 after the message.
int ApplyControlTuples(const DeltaLayout& layout, const DeltaStreams& streams, const uint8_t* oldBytes,
                       int32_t oldSize, NewImageSink& sink) {
    const int32_t newSize = layout.newSize;
    const size_t chunkSize = std::min<size_t>(kChunkSize, static_cast<size_t>(newSize) + 1);
    std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[chunkSize]);
    if (chunk == nullptr) return 1;
    ChunkedImage image(chunk.get(), chunkSize, sink);

    int32_t newPos = 0;
    int32_t oldPos = 0;
    bool libraryError = false;
    while (static_cast<uint32_t>(newPos) < static_cast<uint32_t>(newSize)) {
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
        if (libraryError) return Fail("bzread\n");
        if (!tupleRead) return Fail("1: Corrupt patch\n");
        if (layout.twoStreams) oldPos = Add32(oldPos, oldSkip);

        if (RunsPast(newPos, diffLen, newSize)) return Fail("2: Corrupt patch\n");
        const int64_t gotDiff = TakeBytes(*streams.diff, diffLen, oldBytes, oldSize, oldPos, image);
        if (gotDiff < 0) return Fail("bzread\n");
        if (gotDiff != diffLen) return Fail("3: Corrupt patch\n");
        newPos = Add32(newPos, diffLen);
        oldPos = Add32(oldPos, diffLen);

        if (!layout.twoStreams) {
            if (RunsPast(newPos, extraLen, newSize)) return Fail("4: Corrupt patch\n");
            const int64_t gotExtra = TakeBytes(*streams.extra, extraLen, nullptr, 0, 0, image);
            if (gotExtra < 0) return Fail("bzread\n");
            if (gotExtra != extraLen) return Fail("5: Corrupt patch\n");
            newPos = Add32(newPos, extraLen);
            oldPos = Add32(oldPos, oldStep);
        }
    }
    image.Flush();

    if (!IsConsumed(*streams.control)) return Fail("6: Corrupt patch\n");
    if (!IsConsumed(*streams.diff)) return Fail("7:Corrupt patch\n");
    if (streams.extra != nullptr && !IsConsumed(*streams.extra)) return Fail("8: Corrupt patch\n");
    return 0;
}

// An image of a file: not zero-filled, so the pages of a large one are committed only as they
// are filled. Null when the memory cannot be had.
std::unique_ptr<LargeBuffer> Allocate(int64_t size) {
    std::unique_ptr<LargeBuffer> image(new (std::nothrow) LargeBuffer(static_cast<size_t>(size)));
    if (image != nullptr && image->data() == nullptr) image.reset();
    return image;
}

// The whole old file; false (after printing its path) when it cannot be read whole.
bool LoadOldImage(const std::string& path, std::unique_ptr<LargeBuffer>& image, int32_t& size) {
    size = 0;
    if (path.empty()) {
        image = Allocate(1);
        return image != nullptr;
    }
    File file = OpenFile(path, "rb");
    bool ok = file && std::fseek(file.get(), 0, SEEK_END) == 0;
    const long length = ok ? std::ftell(file.get()) : -1;
    // Positions in the patch are 32-bit, so a larger old file cannot be patched either.
    ok = ok && length >= 0 && length <= INT32_MAX;
    if (ok) image = Allocate(length + 1);
    ok =
        ok && image != nullptr && std::fseek(file.get(), 0, SEEK_SET) == 0 &&
        std::fread(image->bytes(), 1, static_cast<size_t>(length), file.get()) == static_cast<size_t>(length);
    if (ok) ok = file.Close();
    if (!ok) {
        Say(path);
        return false;
    }
    size = static_cast<int32_t>(length);
    return true;
}

// One compressed stream of a patch inside a container: a handle of its own on the container,
// positioned at the stream's start, and a decoder reading from it. The part of the stream that
// the header places inside the patch is read ahead into memory, where its blocks can be decoded
// in parallel; the plain decoder reads that part and then on from the file.
struct EmbeddedStream {
    File file;
    std::unique_ptr<uint8_t[]> known;
    size_t knownSize = 0;
    Bzip2Reader reader;
    std::unique_ptr<ParallelBzip2Reader> parallel;

    DecodedStream& decoded() { return parallel ? static_cast<DecodedStream&>(*parallel) : reader; }
    // Stops the decoding threads and closes the file; false when it does not close.
    bool Close() {
        parallel.reset();
        return file.Close();
    }
};

// Opens the container anew at offset + position and starts a decoder there, which first takes
// knownSize bytes read ahead from there.
std::unique_ptr<EmbeddedStream> OpenEmbeddedStream(const std::string& containerPath, int32_t offset,
                                                   int32_t position, size_t knownSize) {
    auto stream = std::make_unique<EmbeddedStream>();
    stream->file = OpenFile(containerPath, "rb");
    if (!stream->file) {
        Say("problem read " + containerPath);
        return nullptr;
    }
    const int32_t start = Add32(offset, position);
    if (!SeekFileTo(stream->file.get(), start) || std::ftell(stream->file.get()) != start) {
        Say("problem seek " + containerPath);
        return nullptr;
    }
    if (knownSize > 0) {
        // Without the memory, or when the file reads short, the plain decoder reads the file.
        stream->known.reset(new (std::nothrow) uint8_t[knownSize]);
        if (stream->known != nullptr)
            stream->knownSize = std::fread(stream->known.get(), 1, knownSize, stream->file.get());
    }
    const int status = stream->reader.Open(stream->known.get(), stream->knownSize, stream->file.get());
    if (status != BZ_OK) {
        Say(std::to_string(status) + "bzreadopen");
        return nullptr;
    }
    return stream;
}

// From this new size on, the new file's digest is taken on a thread of its own: below it the
// digest costs less than starting the thread.
constexpr int32_t kDigestBesideFromNewSize = 4 << 20;

// The new file, written under a scratch name as it is produced, and its digest taken as it is. A
// scratch file that cannot be made or written is remembered, not reported at once: a corrupt
// patch is reported as such.
class ReplacementSink : public NewImageSink {
  public:
    ReplacementSink(const std::string& path, int32_t newSize) : file_(path) {
        ok_ = file_.Open();
        if (newSize >= kDigestBesideFromNewSize) beside_ = std::make_unique<DigestBeside>();
    }
    void Write(const uint8_t* bytes, size_t size) override {
        ok_ = ok_ && file_.Write(bytes, size);
        if (beside_ != nullptr)
            beside_->Add(bytes, size);
        else
            hashed_ = hashed_ && hasher_.Update(bytes, size);
        ReportWork(size);
    }
    bool Commit() { return ok_ && file_.Commit(); }
    bool CloseUnplaced(std::string& scratch) { return ok_ && file_.CloseUnplaced(scratch); }
    // The digest of everything written; none when the library failed on the way.
    std::optional<Md5Digest> Digest() {
        if (beside_ != nullptr) return beside_->Finish();
        Md5Digest digest;
        if (!hashed_ || !hasher_.Finish(digest)) return std::nullopt;
        return digest;
    }

  private:
    ReplacementFile file_;
    bool ok_ = false;
    Md5Hasher hasher_;
    bool hashed_ = true;
    std::unique_ptr<DigestBeside> beside_;
};

class VectorSink : public NewImageSink {
  public:
    explicit VectorSink(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    void Write(const uint8_t* bytes, size_t size) override { bytes_.insert(bytes_.end(), bytes, bytes + size); }

  private:
    std::vector<uint8_t>& bytes_;
};

constexpr size_t kNewBytesReservedAhead = size_t{16} << 20;

// A patch up to this size is read whole, with one read of the container, and decoded from
// memory; a larger one is read by each of its streams as they are decoded.
constexpr int32_t kReadWholePatchMax = 1 << 20;

// A whole patch held in memory, its decoders open on its streams: a stream starts inside the
// patch and may run to its end.
struct PatchInMemory {
    const uint8_t* bytes = nullptr;
    int32_t size = 0;
    DeltaLayout layout;
    Bzip2Reader readers[3];
};

// 0, or 1 after the message, as the file form says it.
int OpenPatchInMemory(const uint8_t* patchBytes, size_t patchSize, PatchInMemory& patch) {
    // Positions in the patch are 32-bit: nothing of 2 GiB or more can be described by one.
    if (patchSize < kDeltaHeaderSize || patchSize > INT32_MAX) return Fail("Corrupt patch\n");
    patch.bytes = patchBytes;
    patch.size = static_cast<int32_t>(patchSize);
    if (ParseDeltaHeader(patchBytes, patch.size, patch.layout) != 0) return 1;
    const int32_t starts[3] = {patch.layout.ControlStart(), patch.layout.DiffStart(), patch.layout.ExtraStart()};
    const int streamCount = patch.layout.twoStreams ? 2 : 3;
    for (int i = 0; i < streamCount; ++i) {
        if (starts[i] < 0 || starts[i] > patch.size) return Fail("Corrupt patch\n");
        const int status = patch.readers[i].Open(patchBytes + starts[i], patchSize - starts[i], nullptr);
        if (status != BZ_OK) {
            Say(std::to_string(status) + "bzreadopen");
            return 1;
        }
    }
    return 0;
}

int ApplyPatchInMemory(PatchInMemory& patch, const uint8_t* oldBytes, size_t oldSize, NewImageSink& sink) {
    const DeltaLayout& layout = patch.layout;
    if (oldSize > INT32_MAX || layout.newSize < 0) return 1;
    const int threads = DecodeThreads(layout.newSize);
    ParallelBzip2Reader diff(patch.bytes + layout.DiffStart(), layout.DiffBytes(patch.size), patch.readers[1],
                             threads);
    ParallelBzip2Reader extra(patch.bytes + layout.ExtraStart(), layout.ExtraBytes(patch.size), patch.readers[2],
                              threads);
    const DeltaStreams streams{&patch.readers[0], &diff, layout.twoStreams ? nullptr : &extra};
    return ApplyControlTuples(layout, streams, oldBytes, static_cast<int32_t>(oldSize), sink);
}

int ApplyDeltaInMemoryOrThrow(const uint8_t* oldBytes, size_t oldSize, const uint8_t* patchBytes,
                              size_t patchSize, std::vector<uint8_t>& newBytes) {
    PatchInMemory patch;
    if (OpenPatchInMemory(patchBytes, patchSize, patch) != 0) return 1;
    // The patch names the new size, and a damaged or hostile one names any size: room is made
    // ahead only up to a bound, and beyond it by the bytes that really arrive.
    if (patch.layout.newSize >= 0)
        newBytes.reserve(std::min<size_t>(static_cast<size_t>(patch.layout.newSize), kNewBytesReservedAhead));
    VectorSink sink(newBytes);
    return ApplyPatchInMemory(patch, oldBytes, oldSize, sink);
}

// The new file is written beside the new path and renamed over it (or left for the caller to),
// so that a failed or interrupted write never destroys what was there, which may be the old file
// of this very patch.
int FinishNewFile(ReplacementSink& sink, const std::string& newPath, std::optional<Md5Digest>* written,
                  std::string* unplaced) {
    if (unplaced != nullptr ? !sink.CloseUnplaced(*unplaced) : !sink.Commit()) {
        Say(newPath);
        return 1;
    }
    if (written != nullptr) *written = sink.Digest();
    return 0;
}

// Whether every stream starts inside the patch. Only then is a small patch read whole: a stream
// placed elsewhere is read, and reported, where the header places it.
bool StreamsStartInside(const DeltaLayout& layout, int32_t size) {
    const auto inside = [size](int32_t start) { return start >= 0 && start <= size; };
    return inside(layout.DiffStart()) && (layout.twoStreams || inside(layout.ExtraStart()));
}

// A small patch: its header has been read from file, which stands just behind it.
int ApplySmallPatch(const DeltaPatchArgs& args, const uint8_t* header, File& file,
                    const std::function<bool()>& mayWrite, std::optional<Md5Digest>* written,
                    std::string* unplaced) {
    const std::string& container = args[kDeltaContainer];
    const size_t size = static_cast<size_t>(AtoiInt32(args[kDeltaSize].c_str()));
    std::vector<uint8_t> patchBytes(size);
    std::memcpy(patchBytes.data(), header, kDeltaHeaderSize);
    const size_t rest = size - kDeltaHeaderSize;
    if (std::fread(patchBytes.data() + kDeltaHeaderSize, 1, rest, file.get()) != rest) {
        Say("Error reading " + container);
        return 1;
    }
    PatchInMemory patch;
    if (OpenPatchInMemory(patchBytes.data(), patchBytes.size(), patch) != 0) return 1;
    if (!file.Close()) {
        Say("Problem closing " + container);
        return 1;
    }
    std::unique_ptr<LargeBuffer> oldImage;
    int32_t oldSize = 0;
    if (!LoadOldImage(args[kDeltaOldPath], oldImage, oldSize)) return 1;
    if (patch.layout.newSize < 0) return 1;
    if (mayWrite && !mayWrite()) return 1;
    ReplacementSink sink(args[kDeltaNewPath], patch.layout.newSize);
    const int result = ApplyPatchInMemory(patch, oldImage->bytes(), static_cast<size_t>(oldSize), sink);
    if (result != 0) return result;
    return FinishNewFile(sink, args[kDeltaNewPath], written, unplaced);
}

int ApplyEmbeddedDeltaOrThrow(const DeltaPatchArgs& args, const std::function<bool()>& mayWrite,
                              std::optional<Md5Digest>* written, std::string* unplaced) {
    const std::string& oldPath = args[kDeltaOldPath];
    const std::string& newPath = args[kDeltaNewPath];
    const std::string& container = args[kDeltaContainer];
    const int32_t offset = AtoiInt32(args[kDeltaOffset].c_str());
    const int32_t size = AtoiInt32(args[kDeltaSize].c_str());

    File file = OpenFile(container, "rb");
    const int64_t length = file ? file.Size() : -1;
    if (length < 0 ||
        static_cast<uint64_t>(static_cast<uint32_t>(offset) + static_cast<uint32_t>(size)) >
            static_cast<uint64_t>(length) ||
        !SeekFileTo(file.get(), offset)) {
        Say("Problem patchsize " + container);
        return 1;
    }
    if (static_cast<uint32_t>(size) < kDeltaHeaderSize) return Fail("Corrupt patch\n");

    uint8_t header[kDeltaHeaderSize];
    if (std::fread(header, 1, kDeltaHeaderSize, file.get()) != kDeltaHeaderSize) {
        Say("Error reading " + container);
        return 1;
    }
    DeltaLayout layout;
    if (ParseDeltaHeader(header, size, layout) != 0) return 1;
    if (size <= kReadWholePatchMax && StreamsStartInside(layout, size))
        return ApplySmallPatch(args, header, file, mayWrite, written, unplaced);

    const std::unique_ptr<EmbeddedStream> control =
        OpenEmbeddedStream(container, offset, layout.ControlStart(), 0);
    if (!control) return 1;
    const std::unique_ptr<EmbeddedStream> diff =
        OpenEmbeddedStream(container, offset, layout.DiffStart(), layout.DiffBytes(size));
    if (!diff) return 1;
    std::unique_ptr<EmbeddedStream> extra;
    if (!layout.twoStreams) {
        extra = OpenEmbeddedStream(container, offset, layout.ExtraStart(), layout.ExtraBytes(size));
        if (!extra) return 1;
    }
    if (!file.Close()) {
        Say("Problem closing " + container);
        return 1;
    }
    // The large streams start decoding now, while the old file is read.
    for (EmbeddedStream* stream : {diff.get(), extra.get()}) {
        if (stream != nullptr)
            stream->parallel = std::make_unique<ParallelBzip2Reader>(stream->known.get(), stream->knownSize,
                                                                     stream->reader, DecodeThreads(layout.newSize));
    }

    std::unique_ptr<LargeBuffer> oldImage;
    int32_t oldSize = 0;
    if (!LoadOldImage(oldPath, oldImage, oldSize)) return 1;
    if (layout.newSize < 0) return 1;
    if (mayWrite && !mayWrite()) return 1;

    ReplacementSink sink(newPath, layout.newSize);
    const DeltaStreams streams{&control->decoded(), &diff->decoded(), extra ? &extra->decoded() : nullptr};
    const int result = ApplyControlTuples(layout, streams, oldImage->bytes(), oldSize, sink);
    if (result != 0) return result;
    const bool closed = control->Close() & diff->Close() & (!extra || extra->Close());
    if (!closed) return 1;
    return FinishNewFile(sink, newPath, written, unplaced);
}


}  // namespace

void SetDeltaDecodeThreads(int threads) {
    g_decodeThreads.store(threads);
}

void ReleaseDeltaThreadState() {
    ReleaseRecycledMemory();
}

int ApplyEmbeddedDelta(const DeltaPatchArgs& args) {
    return ApplyEmbeddedDelta(args, nullptr, nullptr, nullptr);
}

int ApplyEmbeddedDelta(const DeltaPatchArgs& args, const std::function<bool()>& mayWrite,
                       std::optional<Md5Digest>* written, std::string* unplaced) {
    if (written != nullptr) written->reset();
    try {
        return ApplyEmbeddedDeltaOrThrow(args, mayWrite, written, unplaced);
    } catch (const std::bad_alloc&) {
        return 1;  // as when the new image cannot be allocated; a scratch file is removed again
    }
}

int ApplyDeltaInMemory(const uint8_t* oldBytes, size_t oldSize, const uint8_t* patchBytes, size_t patchSize,
                       std::vector<uint8_t>& newBytes) {
    newBytes.clear();
    int result;
    try {
        result = ApplyDeltaInMemoryOrThrow(oldBytes, oldSize, patchBytes, patchSize, newBytes);
    } catch (const std::bad_alloc&) {
        result = 1;  // the new image cannot be held: as when the file form cannot allocate it
    }
    if (result != 0) newBytes.clear();
    return result;
}

int ApplyDeltaInMemory(const uint8_t* oldBytes, size_t oldSize, const uint8_t* patchBytes, size_t patchSize,
                       std::vector<uint8_t>& newBytes, std::string& messages) {
    HeldDeltaMessages held(messages);
    return ApplyDeltaInMemory(oldBytes, oldSize, patchBytes, patchSize, newBytes);
}

HeldDeltaMessages::HeldDeltaMessages(std::string& messages) : previous_(t_heldMessages) {
    t_heldMessages = &messages;
}

HeldDeltaMessages::~HeldDeltaMessages() {
    t_heldMessages = previous_;
}

}  // namespace orv
