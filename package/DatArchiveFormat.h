#pragma once
// The client's resource archives ("data.dat", "obj.dat") as they lie on the disk: the member
// count, the index of DatIndexRecords (PackageRecords.h), then the members' bytes, the data area.
// The count and every 32-bit word of the index are XORed with a mask shared with the game
// client; the data area is stored as it is. Every reader and writer of an archive (the rebuild,
// the expand, the room estimate, mkpatch, the tests) takes these facts from here.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "package/PackageRecords.h"

#ifndef ORVANTA_DAT_ARCHIVE_MASK
#error "ORVANTA_DAT_ARCHIVE_MASK is set when the project is configured"
#endif

namespace orv {

// Shared with the game client: every reader and writer of the archives masks the count and
// each 32-bit word of the index with it.
constexpr uint32_t DAT_ARCHIVE_MASK = ORVANTA_DAT_ARCHIVE_MASK;

// The client's two resource archives, at the top of its install directory.
constexpr char kDataArchive[] = "data.dat";
constexpr char kObjArchive[] = "obj.dat";

// The masked member count at the start of an archive.
constexpr size_t kDatCountSize = 4;

struct DatIndex {
    int32_t count = 0;
    std::vector<DatIndexRecord> records;
};

// XORs each little-endian 32-bit word of bytes (size a multiple of 4) with the mask.
void MaskArchiveWords(uint8_t* bytes, size_t size);

// The member count as stored in the first 4 bytes of an archive, and back.
int32_t DecodeMaskedCount(const uint8_t* bytes);
void EncodeMaskedCount(int32_t count, uint8_t* bytes);

// One index record as stored, masked (kDatIndexRecordSize bytes).
void EncodeMaskedRecord(const DatIndexRecord& record, uint8_t* bytes);

// Where the data area starts in an archive of count members: behind the count and the index.
// A record's offset counts from there.
constexpr int64_t DatDataStart(int64_t count) {
    return int64_t{kDatCountSize} + int64_t{kDatIndexRecordSize} * count;
}

// The head of an archive as it is stored: the masked count, then the masked index.
std::vector<uint8_t> EncodeDatArchiveHead(const std::vector<DatIndexRecord>& records);

// Reads the head of an archive held in memory; false when the count is negative or the index
// is not all there.
bool DecodeDatArchiveHead(const uint8_t* bytes, size_t size, DatIndex& out);

// A whole archive laid out as the patcher's rebuild writes one: the head, then the members back
// to back in index order. Member names in the internal form.
std::vector<uint8_t> EncodeRebuiltArchive(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& members);

// True when an archive of fileSize bytes with this index is exactly what a rebuild writes: the
// members back to back in index order, from the start of the data area to the end of the file.
bool HasRebuildLayout(const std::vector<DatIndexRecord>& index, uint64_t fileSize);

// The first record of each name, in index order: readers of an archive take the first member of a
// name wherever the name repeats. The keys are views of the records' names, so the map lives no
// longer than index and its records stay where they are. (The rebuild, which never holds the
// index as records, keeps the same rule in engine/archive/ArchiveMemberLookup.)
using FirstRecordsByName = std::unordered_map<std::string_view, const DatIndexRecord*>;
FirstRecordsByName MapFirstRecordsByName(const std::vector<DatIndexRecord>& index);

// The record called name in such a map; null when there is none.
const DatIndexRecord* FindFirstRecord(const FirstRecordsByName& records, std::string_view name);

}  // namespace orv
