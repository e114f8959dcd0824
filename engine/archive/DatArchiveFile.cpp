/*
 * Reads members out of an archive by their place in the data area behind the index. ReadMember
 * checks the bounds, sizes the buffer and reads through ReadArchiveBytes, which seeks only when
 * the tracked position differs. That position changes without a lock, so each thread needs its own
 * reader.
 */
#include "engine/archive/DatArchiveFile.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace orv {

bool OpenArchiveForReading(const std::string& path, ArchiveReader& archive, const IndexRecordTaker& take) {
    archive.file = OpenFile(path, "rb");
    if (!ReadIndexRecords(archive.file, archive.count, take)) return false;
    archive.fileSize = archive.file.Size();
    archive.position = DatDataStart(archive.count);
    return archive.fileSize >= 0;
}

ArchiveReader SecondReader(const std::string& path, const ArchiveReader& archive) {
    // The index is not read again; position stays -1, so the first read seeks.
    ArchiveReader second;
    second.file = OpenFile(path, "rb");
    second.count = archive.count;
    second.fileSize = archive.fileSize;
    return second;
}

int64_t MemberStart(const ArchiveReader& archive, const MemberPlace& member) {
    return DatDataStart(archive.count) + member.offset;
}

bool MemberFits(const ArchiveReader& archive, const MemberPlace& member) {
    const int64_t start = MemberStart(archive, member);
    return start >= 0 && member.size >= 0 && start + member.size <= archive.fileSize;
}

bool ReadArchiveBytes(ArchiveReader& archive, int64_t position, uint8_t* bytes, size_t size) {
    if (position != archive.position) {
        if (!SeekFileTo(archive.file.get(), position)) return false;
        archive.position = position;
    }
    // An empty vector may pass a null pointer here, so fread is not called.
    if (size == 0) return true;
    const size_t got = std::fread(bytes, 1, size, archive.file.get());
    archive.position = got == size ? position + static_cast<int64_t>(size) : -1;  // -1: seek next time
    return got == size;
}

bool ReadMember(ArchiveReader& archive, const MemberPlace& member, std::vector<uint8_t>& bytes) {
    // Must come before the resize: a negative size cast to size_t would be huge, and the
    // std::length_error it raises is not caught below.
    if (!MemberFits(archive, member)) return false;
    try {
        bytes.resize(static_cast<size_t>(member.size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return ReadArchiveBytes(archive, MemberStart(archive, member), bytes.data(), bytes.size());
}

}  // namespace orv
