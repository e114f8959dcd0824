/*
 * Rebuilds a new file from an old file and a bzip2-packed delta that lies inside a larger
 * container file. ApplyEmbeddedDelta checks the header, opens an EmbeddedStream for each packed
 * stream, loads the old file whole and then follows the control stream, which says how many bytes
 * to take from the other streams and where to move in the old image. The new file is built in
 * memory and written only after the streams have been read to their ends and closed. Positions are
 * wrapping 32-bit sums, so lengths from the patch are tested before they move the write position.
 */
#include "patching/EmbeddedDelta.h"

#include <bzlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "platform/DecimalText.h"
#include "platform/FileReplace.h"
#include "platform/LargeBuffer.h"

namespace orv {
namespace {

constexpr size_t kHeaderSize = 32;

// Signed 32-bit sums that wrap as the patch format defines them, without undefined behaviour.
int32_t Add32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// True when start + length runs past limit, all taken as unsigned 32-bit numbers, so that a
// sum below zero also runs past it.
bool RunsPast(int32_t start, int32_t length, int32_t limit) {
    // Start 10 with length -20 gives -10, which is 4294967286 unsigned and so past any limit that
    // is not negative. A negative length whose sum stays at or above zero gets through here;
    // ReadStreamFully then refuses it.
    return static_cast<uint32_t>(Add32(start, length)) > static_cast<uint32_t>(limit);
}

bool SeekTo(std::FILE* file, int64_t position) {
    return position >= 0 && std::fseek(file, position, SEEK_SET) == 0;
}

// An image of a file: not zero-filled, so the pages of a large one are committed only as the
// patch fills them. Null when the memory cannot be had.
std::unique_ptr<LargeBuffer> Allocate(int64_t size) {
    std::unique_ptr<LargeBuffer> image(new (std::nothrow) LargeBuffer(static_cast<size_t>(size)));
    // A buffer without memory is dropped here, so callers need to test only the pointer.
    if (image != nullptr && image->data() == nullptr) image.reset();
    return image;
}

// The whole old file; nothing (after printing its path) when it cannot be read whole.
bool LoadOldImage(const std::string& path, std::unique_ptr<LargeBuffer>& image, int32_t& size) {
    size = 0;
    // An empty path means there is no old file. With size 0 no old byte is ever added, so the diff
    // bytes go into the new file as they are.
    if (path.empty()) {
        image = Allocate(1);
        return image != nullptr;
    }
    File file = OpenFile(path, "rb");
    bool ok = file && std::fseek(file.get(), 0, SEEK_END) == 0;
    const long length = ok ? std::ftell(file.get()) : -1;
    // Positions in the patch are 32-bit, so a larger old file cannot be patched either.
    ok = ok && length >= 0 && length <= INT32_MAX;
    // The additional byte keeps the request above zero for an empty file.
    if (ok) image = Allocate(length + 1);
    ok =
        ok && image != nullptr && std::fseek(file.get(), 0, SEEK_SET) == 0 &&
        std::fread(image->bytes(), 1, static_cast<size_t>(length), file.get()) == static_cast<size_t>(length);
    if (ok) ok = file.Close();
    if (!ok) {
        std::printf("%s", path.c_str());
        return false;
    }
    size = static_cast<int32_t>(length);
    return true;
}

// A library failure sets libraryError, while a stream that ends early only returns false, so the
// caller can report the two differently. The flag is never cleared here, so one flag can serve a
// whole tuple.
bool ReadPatchInt(BZFILE* reader, int32_t& value, bool& libraryError) {
    uint8_t bytes[8];
    const int32_t got = ReadStreamFully(reader, bytes, 8);
    if (got < 0) libraryError = true;
    if (got != 8) return false;
    value = DecodePatchInt(bytes);
    return true;
}

// The stream is consumed when a further read of one byte delivers nothing and fails in nothing.
bool IsConsumed(BZFILE* reader) {
    uint8_t extra;
    return ReadStreamFully(reader, &extra, 1) == 0;
}

// Returns the failure code, so that a caller can print and leave in one statement.
int Fail(const char* message) {
    std::printf("%s", message);
    return 1;
}

}  // namespace

// The source gives up its reader, so that just one of the two objects closes it.
EmbeddedStream::EmbeddedStream(EmbeddedStream&& other) noexcept
    : file_(std::move(other.file_)), reader_(other.reader_) {
    other.reader_ = nullptr;
}

EmbeddedStream& EmbeddedStream::operator=(EmbeddedStream&& other) noexcept {
    // Without this test a self-assignment would close the very stream it is meant to keep.
    if (this != &other) {
        Close();
        file_ = std::move(other.file_);
        reader_ = other.reader_;
        other.reader_ = nullptr;
    }
    return *this;
}

EmbeddedStream::~EmbeddedStream() {
    Close();
}

bool EmbeddedStream::Close() {
    if (reader_ != nullptr) {
        int status;
        // The library frees only its decoder and leaves the FILE open, so the file is closed
        // separately, after the reader that uses it. Clearing reader_ keeps a later Close, such as
        // the destructor's, from freeing it twice.
        BZ2_bzReadClose(&status, reader_);
        reader_ = nullptr;
    }
    return file_.Close();
}

// Each call opens the container anew, so every stream has a file position of its own. On failure
// it prints the reason and returns an empty stream, which the caller tests for.
EmbeddedStream OpenEmbeddedStream(const std::string& containerPath, int32_t offset, int32_t position) {
    EmbeddedStream stream;
    stream.file_ = OpenFile(containerPath, "rb");
    if (!stream.file_) {
        std::printf("problem read %s", containerPath.c_str());
        return EmbeddedStream();
    }
    const int32_t start = Add32(offset, position);
    if (!SeekTo(stream.file_.get(), start) || std::ftell(stream.file_.get()) != start) {
        std::printf("problem seek %s", containerPath.c_str());
        return EmbeddedStream();
    }
    int status = BZ_OK;
    // The zeros ask for no diagnostics and for the faster decoder that needs more memory; no bytes
    // read beforehand are handed over.
    stream.reader_ = BZ2_bzReadOpen(&status, stream.file_.get(), 0, 0, nullptr, 0);
    if (status != BZ_OK) {
        if (stream.reader_ != nullptr) BZ2_bzReadClose(&status, stream.reader_);
        stream.reader_ = nullptr;
        std::printf("%dbzreadopen", status);
        return EmbeddedStream();
    }
    return stream;
}

// Returns n when all bytes came, fewer when the stream ended first, and -1 when the library
// failed. Callers compare the result with n to notice a stream that is too short.
int32_t ReadStreamFully(BZFILE* reader, uint8_t* buffer, int32_t n) {
    if (n < 0) return -1;  // the library refuses a negative length
    int32_t total = 0;
    while (total < n) {
        // BZ2_bzread (not BZ2_bzRead) answers 0 after the end-of-stream mark instead of an error.
        const int got = BZ2_bzread(reader, buffer + total, n - total);
        if (got < 0) return -1;
        if (got == 0) break;
        total += got;
    }
    return total;
}

int32_t DecodePatchInt(const uint8_t* bytes) {
    uint32_t magnitude =
        uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
    // Subtracting from zero in unsigned arithmetic negates without overflow, also for magnitude
    // 0x80000000, which becomes the lowest int32.
    if ((bytes[7] & 0x80) != 0) magnitude = 0u - magnitude;
    return static_cast<int32_t>(magnitude);
}

// Returns 0 once the new file is in place and 1 on failure. Until the final replace nothing
// touches the new path, so a corrupt patch leaves it as it was. Early returns need no cleanup,
// because the files, streams and images are released by their owners.
int ApplyEmbeddedDelta(const DeltaPatchArgs& args) {
    const std::string& oldPath = args[kDeltaOldPath];
    const std::string& newPath = args[kDeltaNewPath];
    const std::string& container = args[kDeltaContainer];
    const int32_t offset = AtoiInt32(args[kDeltaOffset].c_str());
    const int32_t size = AtoiInt32(args[kDeltaSize].c_str());

    File file = OpenFile(container, "rb");
    const int64_t length = file ? file.Size() : -1;
    // A container that cannot be opened has length -1 here and ends in the same message as a patch
    // that does not fit.
    if (length < 0 ||
        static_cast<uint64_t>(static_cast<uint32_t>(offset) + static_cast<uint32_t>(size)) >
            static_cast<uint64_t>(length) ||
        !SeekTo(file.get(), offset)) {
        std::printf("Problem patchsize %s", container.c_str());
        return 1;
    }
    if (static_cast<uint32_t>(size) < kHeaderSize) return Fail("Corrupt patch\n");

    uint8_t header[kHeaderSize];
    if (std::fread(header, 1, kHeaderSize, file.get()) != kHeaderSize) {
        std::printf("Error reading %s", container.c_str());
        return 1;
    }
    bool twoStreams;
    if (std::memcmp(header, "QSUFDIFF", 8) == 0 || std::memcmp(header, "BSDIFF30", 8) == 0) {
        twoStreams = true;
    } else if (std::memcmp(header, "BSDIFF40", 8) == 0) {
        twoStreams = false;
    } else {
        return Fail("Corrupt patch\n");
    }
    const int32_t controlLength = DecodePatchInt(header + 8);
    const int32_t diffLength = DecodePatchInt(header + 16);
    const int32_t newSize = DecodePatchInt(header + 24);
    // With two streams the diff stream must end exactly where the patch does: control length 100
    // and diff length 400 require a size of 532. The three-stream header does not record the extra
    // stream's length, so no such sum can be checked there.
    if (twoStreams && Add32(Add32(kHeaderSize, controlLength), diffLength) != size)
        return Fail("Corrupt patch\n");

    // The streams are read in turns and the library reads ahead in its file, so they could not
    // share one handle.
    EmbeddedStream control = OpenEmbeddedStream(container, offset, kHeaderSize);
    if (!control) return 1;
    EmbeddedStream diff = OpenEmbeddedStream(container, offset, Add32(kHeaderSize, controlLength));
    if (!diff) return 1;
    EmbeddedStream extra;
    if (!twoStreams) {
        extra = OpenEmbeddedStream(container, offset, Add32(Add32(kHeaderSize, controlLength), diffLength));
        if (!extra) return 1;
    }
    if (!file.Close()) {
        std::printf("Problem closing %s", container.c_str());
        return 1;
    }

    std::unique_ptr<LargeBuffer> oldImage;
    int32_t oldSize = 0;
    if (!LoadOldImage(oldPath, oldImage, oldSize)) return 1;
    if (newSize < 0) return 1;
    // Widened before adding, because newSize may be the largest int32; the additional byte keeps
    // the request above zero for an empty new file.
    std::unique_ptr<LargeBuffer> newImage = Allocate(int64_t{newSize} + 1);
    if (!newImage) return 1;

    int32_t newPos = 0;
    int32_t oldPos = 0;
    bool libraryError = false;
    // A new size of 0 skips the loop, and the streams must then be empty as well.
    while (static_cast<uint32_t>(newPos) < static_cast<uint32_t>(newSize)) {
        int32_t diffLen = 0;
        int32_t extraLen = 0;
        int32_t oldStep = 0;
        int32_t oldSkip = 0;
        const bool tupleRead = twoStreams ? ReadPatchInt(control.reader(), diffLen, libraryError) &&
                                                ReadPatchInt(control.reader(), oldSkip, libraryError)
                                          : ReadPatchInt(control.reader(), diffLen, libraryError) &&
                                                ReadPatchInt(control.reader(), extraLen, libraryError) &&
                                                ReadPatchInt(control.reader(), oldStep, libraryError);
        if (libraryError) return Fail("bzread\n");
        if (!tupleRead) return Fail("1: Corrupt patch\n");
        // The two-stream form moves the old position before its diff bytes, the three-stream form
        // after its extra bytes.
        if (twoStreams) oldPos = Add32(oldPos, oldSkip);

        if (RunsPast(newPos, diffLen, newSize)) return Fail("2: Corrupt patch\n");
        const int32_t gotDiff = ReadStreamFully(diff.reader(), newImage->bytes() + newPos, diffLen);
        if (gotDiff < 0) return Fail("bzread\n");
        if (gotDiff != diffLen) return Fail("3: Corrupt patch\n");
        // Add the old bytes that lie inside the old image; the others stay as the diff gave them.
        const int64_t first = std::max<int64_t>(0, -int64_t{oldPos});
        // With oldPos -3, diffLen 10 and oldSize 5 the range is 3 up to 8, so target[3] to
        // target[7] take old bytes 0 to 4. The 64-bit sums keep extreme positions from
        // overflowing.
        const int64_t last = std::min<int64_t>(diffLen, int64_t{oldSize} - oldPos);
        uint8_t* target = newImage->bytes() + newPos;
        const uint8_t* oldBytes = oldImage->bytes();
        for (int64_t i = first; i < last; ++i)
            target[i] = static_cast<uint8_t>(target[i] + oldBytes[oldPos + i]);
        newPos = Add32(newPos, diffLen);
        oldPos = Add32(oldPos, diffLen);

        if (!twoStreams) {
            if (RunsPast(newPos, extraLen, newSize)) return Fail("4: Corrupt patch\n");
            const int32_t gotExtra = ReadStreamFully(extra.reader(), newImage->bytes() + newPos, extraLen);
            if (gotExtra < 0) return Fail("bzread\n");
            if (gotExtra != extraLen) return Fail("5: Corrupt patch\n");
            newPos = Add32(newPos, extraLen);
            oldPos = Add32(oldPos, oldStep);
        }
    }

    // Bytes left over mean that the control data did not match the streams. Reading on to the end
    // mark also has the library check the stored checksum.
    if (!IsConsumed(control.reader())) return Fail("6: Corrupt patch\n");
    if (!IsConsumed(diff.reader())) return Fail("7:Corrupt patch\n");
    if (!twoStreams && !IsConsumed(extra.reader())) return Fail("8: Corrupt patch\n");
    // The single & does not stop at the first failure, so the remaining streams are closed too.
    const bool closed = control.Close() & diff.Close() & (twoStreams || extra.Close());
    if (!closed) return 1;

    // Written beside the new path and renamed over it, so that a failed or interrupted write never
    // destroys what was there, which may be the old file of this very patch.
    if (!ReplaceFileContents(newPath, newImage->bytes(), static_cast<size_t>(newSize))) {
        std::printf("%s", newPath.c_str());
        return 1;
    }
    return 0;
}

}  // namespace orv
