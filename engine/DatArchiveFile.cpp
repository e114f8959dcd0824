/*
 * Reads resource archives: the masked count and index at the front, then members by position.
 * ReadIndexRecords decodes the index and hands each record to a callback, so its callers decide
 * what to keep. OpenArchiveForReading leaves the reader just behind the index, and later reads go
 * through ReadArchiveBytes, which tracks the file position to save seeks.
 */
#include "engine/DatArchiveFile.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "package/ByteOrder.h"

namespace orv {
namespace {
constexpr int32_t kIndexSlice = 4096;  // records read at a time
}  // namespace

int32_t DecodeMaskedCount(const uint8_t* bytes) {
    uint8_t count[4] = {bytes[0], bytes[1], bytes[2], bytes[3]};
    MaskArchiveWords(count, 4);
    return ReadLeInt32(count);
}

// Sets count before the first take, so a callback may rely on it. On a false return some records
// may already have been taken.
bool ReadIndexRecords(File& file, int32_t& count, const IndexRecordTaker& take) {
    uint8_t countBytes[4];
    if (!file || std::fread(countBytes, 1, 4, file.get()) != 4) return false;
    count = DecodeMaskedCount(countBytes);
    if (count < 0) return false;
    // Never allocate for records that are not in the file.
    const uint64_t indexBytes = uint64_t{kDatIndexRecordSize} * static_cast<uint64_t>(count);
    const int64_t left = file.BytesLeft();
    // A negative size is refused first, because cast to unsigned it would look huge and let every
    // count pass.
    if (left < 0 || indexBytes > static_cast<uint64_t>(left)) return false;
    try {
        std::vector<uint8_t> slice(kDatIndexRecordSize * static_cast<size_t>(std::min(kIndexSlice, count)));
        for (int32_t first = 0; first < count; first += kIndexSlice) {
            // With 5000 records the slices hold 4096 and 904.
            const size_t records = static_cast<size_t>(std::min(kIndexSlice, count - first));
            const size_t bytes = records * kDatIndexRecordSize;
            if (std::fread(slice.data(), 1, bytes, file.get()) != bytes) return false;
            MaskArchiveWords(slice.data(), bytes);
            for (size_t i = 0; i < records; ++i)
                take(DecodeDatIndexRecord(slice.data() + kDatIndexRecordSize * i));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool ReadIndexFrom(File& file, DatIndex& out) {
    DatIndex index;
    const auto take = [&index](const DatIndexRecord& record) {
        // Reserved at the first record, when the count has been checked against the file's size.
        if (index.records.empty()) index.records.reserve(static_cast<size_t>(index.count));
        index.records.push_back(record);
    };
    if (!ReadIndexRecords(file, index.count, take)) return false;
    // Replaced only on success; a failed read leaves out as it was.
    out = std::move(index);
    return true;
}

bool OpenArchiveForReading(const std::string& path, ArchiveReader& archive, const IndexRecordTaker& take) {
    archive.file = OpenFile(path, "rb");
    if (!ReadIndexRecords(archive.file, archive.count, take)) return false;
    archive.fileSize = archive.file.Size();
    archive.position = 4 + int64_t{kDatIndexRecordSize} * archive.count;
    return archive.fileSize >= 0;
}

// A second handle has its own file position, so both readers can work side by side; count and size
// are copied to spare another pass through the index.
ArchiveReader SecondReader(const std::string& path, const ArchiveReader& archive) {
    ArchiveReader second;
    second.file = OpenFile(path, "rb");
    second.count = archive.count;
    second.fileSize = archive.fileSize;
    return second;
}

int64_t MemberStart(const ArchiveReader& archive, const MemberPlace& member) {
    return 4 + int64_t{kDatIndexRecordSize} * archive.count + member.offset;
}

// The end may equal the file size: at start 900 in a 1000-byte file, 100 bytes fit and 101 do not.
bool MemberFits(const ArchiveReader& archive, const MemberPlace& member) {
    const int64_t start = MemberStart(archive, member);
    return start >= 0 && member.size >= 0 && start + member.size <= archive.fileSize;
}

bool ReadArchiveBytes(ArchiveReader& archive, int64_t position, uint8_t* bytes, size_t size) {
    if (position != archive.position) {
        if (!SeekFileTo(archive.file.get(), position)) return false;
        archive.position = position;
    }
    if (size == 0) return true;
    const size_t got = std::fread(bytes, 1, size, archive.file.get());
    archive.position = got == size ? position + static_cast<int64_t>(size) : -1;  // -1: seek next time
    return got == size;
}

// The fit check comes before the resize, so a damaged record's negative or oversized length never
// reaches the allocation.
bool ReadMember(ArchiveReader& archive, const MemberPlace& member, std::vector<uint8_t>& bytes) {
    if (!MemberFits(archive, member)) return false;
    try {
        bytes.resize(static_cast<size_t>(member.size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return ReadArchiveBytes(archive, MemberStart(archive, member), bytes.data(), bytes.size());
}

}  // namespace orv
