#include "patching/apply/EmbeddedDelta.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "patching/DeltaFormat.h"
#include "patching/WorkReport.h"
#include "patching/apply/DeltaCore.h"
#include "patching/apply/DigestBeside.h"
#include "patching/apply/ParallelBzip2Reader.h"
#include "platform/FileReplace.h"
#include "platform/FileSystem.h"
#include "platform/Md5.h"

namespace orv {
namespace {

// A patch up to this size is read whole, with one read of the container, and decoded from
// memory; a larger one is read by each of its streams as they are decoded.
constexpr int32_t kReadWholePatchMax = 1 << 20;

// From this new size on, the new file's digest is taken on a thread of its own: below it the
// digest costs less than starting the thread.
constexpr int32_t kDigestBesideFromNewSize = 4 << 20;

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
DeltaResult OpenEmbeddedStream(const std::string& containerPath, int32_t offset, int32_t position,
                               size_t knownSize, std::unique_ptr<EmbeddedStream>& opened) {
    auto stream = std::make_unique<EmbeddedStream>();
    stream->file = OpenFile(containerPath, "rb");
    if (!stream->file) return DeltaFailure(DeltaError::ContainerUnopened, containerPath);
    const int32_t start = Add32(offset, position);
    if (!SeekFileTo(stream->file.get(), start) || std::ftell(stream->file.get()) != start)
        return DeltaFailure(DeltaError::ContainerUnseekable, containerPath);
    if (knownSize > 0) {
        // Without the memory, or when the file reads short, the plain decoder reads the file.
        stream->known.reset(new (std::nothrow) uint8_t[knownSize]);
        if (stream->known != nullptr)
            stream->knownSize = std::fread(stream->known.get(), 1, knownSize, stream->file.get());
    }
    const int status = stream->reader.Open(stream->known.get(), stream->knownSize, stream->file.get());
    if (status != BZ_OK) return DeltaFailure(DeltaError::StreamUnopened, std::to_string(status));
    opened = std::move(stream);
    return {};
}

// The new file, written under a scratch name as it is produced, and its digest taken as it is. A
// scratch file that cannot be made or written is remembered, not reported at once: a corrupt
// patch is reported as such.
class ReplacementSink : public NewImageSink {
  public:
    ReplacementSink(const std::string& path, int32_t newSize, const std::atomic<bool>* abandon)
        : file_(path), abandon_(abandon) {
        ok_ = file_.Open();
        if (newSize >= kDigestBesideFromNewSize) beside_ = std::make_unique<DigestBeside>();
    }
    bool Abandoned() const override { return abandon_ != nullptr && abandon_->load(); }
    void Write(const uint8_t* bytes, size_t size) override {
        ok_ = ok_ && file_.Write(bytes, size);
        if (beside_ != nullptr)
            beside_->Add(bytes, size);
        else
            hashed_ = hashed_ && hasher_.Update(bytes, size);
        ReportWork(size);
    }
    bool Commit() { return ok_ && file_.Commit(); }
    bool CloseUnplaced(UnplacedFile& unplaced) { return ok_ && file_.CloseUnplaced(unplaced); }
    // The digest of everything written; none when the library failed on the way.
    std::optional<Md5Digest> Digest() {
        if (beside_ != nullptr) return beside_->Finish();
        Md5Digest digest;
        if (!hashed_ || !hasher_.Finish(digest)) return std::nullopt;
        return digest;
    }

  private:
    ReplacementFile file_;
    const std::atomic<bool>* abandon_;
    bool ok_ = false;
    Md5Hasher hasher_;
    bool hashed_ = true;
    std::unique_ptr<DigestBeside> beside_;
};

// The digest of the whole old image, read through the image itself; none when a read fails.
std::optional<Md5Digest> WholeDigest(OldImage& old) {
    Md5Hasher hasher;
    for (int32_t position = 0; position < old.Size();) {
        int32_t available = 0;
        const uint8_t* bytes = old.Bytes(position, old.Size() - position, available);
        if (bytes == nullptr || available <= 0 || !hasher.Update(bytes, static_cast<size_t>(available)))
            return std::nullopt;
        position += available;
    }
    Md5Digest digest;
    if (!hasher.Finish(digest)) return std::nullopt;
    return digest;
}

// Makes the new image from the old one into the sink.
using ImageMaker = std::function<DeltaResult(OldImage& old, NewImageSink& sink)>;

// What both ways of reading a patch end with: the old file opened, and the new file written
// beside the new path as the old one is read, and renamed over it (or left for the caller to), so
// that a failed or interrupted write never destroys what was there, which may be the old file of
// this very patch. The old file is closed before the new one takes its place.
//
// The caller's question (mayWrite) is asked once the scratch file is complete, or when the patch
// fails on the way, so that the caller's own check (the old file's digest) runs beside the whole
// work rather than before it; a refusal removes the scratch file. The result is the one that
// asking first would give: a patch that fails in its streams is reported only once the caller has
// said yes, while an old file that cannot be read is reported as such.
DeltaResult WriteNewFile(const EmbeddedDeltaJob& job, const DeltaLayout& layout,
                         const ImageMaker& makeImage) {
    OldFileWindow old;
    if (DeltaResult opened = old.Open(job.oldPath); !opened.ok()) return opened;
    if (layout.newSize < 0) return DeltaFailure(DeltaError::NegativeNewSize);
    ReplacementSink sink(job.newPath, layout.newSize, job.abandon);
    DeltaResult made = makeImage(old, sink);
    if (job.oldDigest != nullptr && made.error != DeltaError::OldFileUnread)
        *job.oldDigest = WholeDigest(old);
    if (made.ok() && !old.Close()) made = old.ReadFailure();
    if (made.error == DeltaError::OldFileUnread) return made;
    if (job.mayWrite && !job.mayWrite()) return DeltaFailure(DeltaError::WriteRefused);
    if (!made.ok()) return made;
    if (job.unplaced != nullptr ? !sink.CloseUnplaced(*job.unplaced) : !sink.Commit())
        return DeltaFailure(DeltaError::NewFileUnwritten, job.newPath);
    if (job.written != nullptr) *job.written = sink.Digest();
    return {};
}

// Lets go of the container once the patch is read: closes it, unless the caller gave it open.
bool ReleaseContainer(const EmbeddedDeltaJob& job, File& file) {
    return job.openContainer != nullptr || file.Close();
}

// A small patch: its header has been read from file, which stands just behind it.
DeltaResult ApplySmallPatch(const EmbeddedDeltaJob& job, const uint8_t* header, File& file) {
    const size_t size = static_cast<size_t>(job.size);
    std::vector<uint8_t> patchBytes(size);
    std::memcpy(patchBytes.data(), header, kDeltaHeaderSize);
    const size_t rest = size - kDeltaHeaderSize;
    if (std::fread(patchBytes.data() + kDeltaHeaderSize, 1, rest, file.get()) != rest)
        return DeltaFailure(DeltaError::ContainerShort, job.container);
    PatchInMemory patch;
    if (DeltaResult opened = OpenPatchInMemory(patchBytes.data(), patchBytes.size(), patch); !opened.ok())
        return opened;
    if (!ReleaseContainer(job, file)) return DeltaFailure(DeltaError::ContainerUnclosed, job.container);
    return WriteNewFile(job, patch.layout, [&patch](OldImage& old, NewImageSink& sink) {
        return ApplyPatchInMemory(patch, old, sink);
    });
}

// A large patch: each stream read from the container by a handle of its own.
DeltaResult ApplyLargePatch(const EmbeddedDeltaJob& job, const DeltaLayout& layout, File& file) {
    std::unique_ptr<EmbeddedStream> control;
    std::unique_ptr<EmbeddedStream> diff;
    std::unique_ptr<EmbeddedStream> extra;
    DeltaResult opened = OpenEmbeddedStream(job.container, job.offset, layout.ControlStart(), 0, control);
    if (opened.ok())
        opened = OpenEmbeddedStream(job.container, job.offset, layout.DiffStart(), layout.DiffBytes(job.size),
                                    diff);
    if (opened.ok() && !layout.twoStreams)
        opened = OpenEmbeddedStream(job.container, job.offset, layout.ExtraStart(),
                                    layout.ExtraBytes(job.size), extra);
    if (!opened.ok()) return opened;
    if (!ReleaseContainer(job, file)) return DeltaFailure(DeltaError::ContainerUnclosed, job.container);
    // The large streams start decoding now, while the old file is read.
    for (EmbeddedStream* stream : {diff.get(), extra.get()}) {
        if (stream != nullptr)
            stream->parallel = std::make_unique<ParallelBzip2Reader>(stream->known.get(), stream->knownSize,
                                                                     stream->reader, DecodeThreads(layout.newSize));
    }
    return WriteNewFile(job, layout, [&](OldImage& old, NewImageSink& sink) {
        const DeltaStreams streams{&control->decoded(), &diff->decoded(),
                                   extra ? &extra->decoded() : nullptr};
        if (DeltaResult made = ApplyControlTuples(layout, streams, old, sink); !made.ok()) return made;
        const bool closed = control->Close() & diff->Close() & (!extra || extra->Close());
        return closed ? DeltaResult{} : DeltaFailure(DeltaError::StreamsUnclosed);
    });
}

DeltaResult ApplyEmbeddedDeltaOrThrow(const EmbeddedDeltaJob& job) {
    File opened;
    if (job.openContainer == nullptr) opened = OpenFile(job.container, "rb");
    File& file = job.openContainer != nullptr ? *job.openContainer : opened;
    const int64_t length = file ? file.Size() : -1;
    if (length < 0 ||
        static_cast<uint64_t>(static_cast<uint32_t>(job.offset) + static_cast<uint32_t>(job.size)) >
            static_cast<uint64_t>(length) ||
        !SeekFileTo(file.get(), job.offset))
        return DeltaFailure(DeltaError::PatchOutside, job.container);
    if (static_cast<uint32_t>(job.size) < kDeltaHeaderSize) return DeltaFailure(DeltaError::CorruptPatch);

    uint8_t header[kDeltaHeaderSize];
    if (std::fread(header, 1, kDeltaHeaderSize, file.get()) != kDeltaHeaderSize)
        return DeltaFailure(DeltaError::ContainerShort, job.container);
    DeltaLayout layout;
    if (DeltaResult parsed = ParseDeltaHeader(header, job.size, layout); !parsed.ok()) return parsed;
    // A stream placed outside a small patch is read, and reported, where the header places it.
    if (job.size <= kReadWholePatchMax && layout.StreamsStartInside(job.size))
        return ApplySmallPatch(job, header, file);
    return ApplyLargePatch(job, layout, file);
}

}  // namespace

DeltaResult ApplyEmbeddedDelta(const EmbeddedDeltaJob& job) {
    if (job.written != nullptr) job.written->reset();
    try {
        return ApplyEmbeddedDeltaOrThrow(job);
    } catch (const std::bad_alloc&) {
        return DeltaFailure(DeltaError::OutOfMemory);  // a scratch file is removed again
    }
}

}  // namespace orv
