#pragma once
// An archive open for reading, its index read, and its members read from it. Used by the rebuild
// and the expand; not part of the engine's interface.

#include <cstdint>
#include <vector>

#include "engine/archive/ArchiveMemberLookup.h"
#include "package/DatArchiveIndex.h"
#include "platform/FileSystem.h"

namespace orv {

// A handle on an archive whose index has been read. The stream position is tracked, so that
// members that lie one after the other are read without a seek.
struct ArchiveReader {
    File file;
    int32_t count = 0;  // members in the index
    int64_t fileSize = 0;
    int64_t position = -1;  // -1: unknown, seek before the next read
};

// Opens the archive at path and hands each record of its index to take.
bool OpenArchiveForReading(const std::string& path, ArchiveReader& archive, const IndexRecordTaker& take);

// One more handle on the archive that archive reads, for another thread.
ArchiveReader SecondReader(const std::string& path, const ArchiveReader& archive);

// Where the member's bytes start in the archive file.
int64_t MemberStart(const ArchiveReader& archive, const MemberPlace& member);

// True when the member's bytes lie inside the archive file.
bool MemberFits(const ArchiveReader& archive, const MemberPlace& member);

// size bytes from position; false when they cannot all be read.
bool ReadArchiveBytes(ArchiveReader& archive, int64_t position, uint8_t* bytes, size_t size);

// The bytes of one member into bytes (whose memory the caller reuses from member to member).
bool ReadMember(ArchiveReader& archive, const MemberPlace& member, std::vector<uint8_t>& bytes);

}  // namespace orv
