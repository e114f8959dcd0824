#pragma once
// The client's resource archives ("data.dat", "obj.dat"): a masked member count, a masked index
// of DatIndexRecords, then the members' bytes. This module rebuilds an archive member by member
// from a Dat entry of the package, and expands archive members into loose files.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/PatchJob.h"
#include "package/PackageRecords.h"

#ifndef ORVANTA_DAT_ARCHIVE_MASK
#error "ORVANTA_DAT_ARCHIVE_MASK is set when the project is configured"
#endif

namespace orv {

// Shared with the game client: every reader and writer of the archives masks the count and
// each 32-bit word of the index with it.
constexpr uint32_t DAT_ARCHIVE_MASK = ORVANTA_DAT_ARCHIVE_MASK;

// Results of UpdateDatArchive and ExpandDatArchive; 0 is success. (1004 was a scratch file
// that could not be written; a rebuild makes none any more.)
enum : int32_t {
    DAT_FAILED = 1,            // the new archive cannot be created, or a member's delta failed
    DAT_ERR_SUBTABLE = 1001,   // the sub-table or its blocks cannot be read from the package
    DAT_ERR_INDEX = 1002,      // the existing archive's index cannot be read
    DAT_ERR_SUBMETHOD = 1003,  // a sub-entry's method is not Same, Diff or Add
    DAT_ERR_EXTRACT = 1005,    // a member is not in the old archive, or cannot be read or written out
    DAT_ERR_APPEND = 1006,     // the new archive cannot be written in full or flushed to the disk
};

struct DatIndex {
    int32_t count = 0;
    std::vector<DatIndexRecord> records;
};

// XORs each little-endian 32-bit word of bytes (size a multiple of 4) with the mask.
void MaskArchiveWords(uint8_t* bytes, size_t size);

bool ReadDatIndex(const std::string& archivePath, DatIndex& out);

// The head of an archive as it is stored: the masked count, then the masked index.
std::vector<uint8_t> EncodeDatArchiveHead(const std::vector<DatIndexRecord>& records);

// Reads the head of an archive held in memory; false when the count is negative or the index
// is not all there.
bool DecodeDatArchiveHead(const uint8_t* bytes, size_t size, DatIndex& out);

// The first record called name, in index order; null when there is none.
const DatIndexRecord* FindArchiveMember(const std::vector<DatIndexRecord>& index, const std::string& name);

// Creates the directory named by the text before each 0x5C byte of path, left to right,
// ignoring every result. Bytes, not characters: a 0x5C trail byte counts too.
void CreateMemberDirectories(const std::string& path);

// Writes the rebuilt archive to newArchivePath from the Dat entry whose payload is at
// payloadOffset in job.packagePath, and flushes it to the disk. The old archive is only read.
// Works in memory, one member at a time: kept members are copied straight across, patched and
// added ones are made from their delta in memory. A failed rebuild removes what it wrote.
int32_t UpdateDatArchive(const std::string& newArchivePath, const std::string& oldArchivePath,
                         const PatchJob& job, int32_t payloadOffset);

// Copies members of installDir + archiveName out into installDir: from "data.dat" those under
// "tga\", from any other archive all of them, each through the safe write of FileReplace.h;
// the directories written into are flushed at the end. Returns 0, 1002, 1005, or 1009 when the
// archive or a member's path passes through a link below the install directory.
int32_t ExpandDatArchive(const PatchJob& job, const std::string& archiveName);

// Whether the expand of the archive of this name writes the member as a loose file: every member
// of obj.dat, the members below tga\ of data.dat.
bool ExpandWritesMember(const std::string& archiveName, const std::string& memberName);

}  // namespace orv
