#pragma once
// The fixed-layout records of the patch package and of the resource archives' index. Each is
// decoded from and encoded to its exact bytes (little-endian integers, zero-terminated GBK text
// fields); the structs are never read or written as raw memory.

#include <cstddef>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "base/Md5Digest.h"

namespace orv {

// How an entry (or a member of a rebuilt archive) is updated. Records keep the raw int32 code,
// because a package may carry any value.
enum UpdateMethod : int32_t { Same = 0, Diff = 1, Replace = 2, Add = 3, Delete = 4, Dat = 5 };
constexpr int32_t kUpdateMethodCount = 6;

// Display names by code, UTF-8 in the source; the report shows them in code page 936.
extern const char* const UpdateMethodNames[kUpdateMethodCount];
// The display name in code page 936, as the information report shows it; a code outside the
// known six shows as "未知方式(N)".
std::string UpdateMethodDisplayName(int32_t method);
// The method's name in files read by tools and people alike (mkpatch's summary, the update log):
// "Same", "Diff", "Replace", "Add", "Delete", "Dat", or the decimal code of any other value.
std::string UpdateMethodKey(int32_t method);

constexpr size_t kPatchHeaderSize = 20;
constexpr size_t kPatchEntrySize = 300;
constexpr size_t kDatIndexRecordSize = 136;
constexpr size_t kDatSubEntrySize = 144;
constexpr size_t kEntryNameSize = 260;
constexpr size_t kMemberNameSize = 128;

// Every offset in a package is a signed 32-bit sum from the start of the patcher's file, so a
// patcher (stub, package and all) ends below this.
constexpr int64_t kPackageEndLimit = INT32_MAX;

struct PatchHeader {
    uint8_t magic[16];  // "orvpatch" and zeros; readers look at bytes 0 to 8 only
    int32_t entryCount;
};

struct PatchEntry {
    int32_t method;
    char name[kEntryNameSize];  // relative path or command name, zero-terminated
    Md5Digest oldMd5;
    Md5Digest newMd5;
    int32_t payloadSize;
};

struct DatIndexRecord {
    char name[kMemberNameSize];
    int32_t offset;  // from the start of the archive's data area
    int32_t size;
};

struct DatSubEntry {
    int32_t method;
    int32_t deltaSize;
    DatIndexRecord record;
};

// The in-memory layouts happen to match the file layouts; the checks keep the sizes honest.
static_assert(sizeof(PatchHeader) == kPatchHeaderSize);
static_assert(sizeof(PatchEntry) == kPatchEntrySize);
static_assert(sizeof(DatIndexRecord) == kDatIndexRecordSize);
static_assert(sizeof(DatSubEntry) == kDatSubEntrySize);

// Which digests an entry of this method carries and the patcher checks: the old file's for the
// methods that work from it (Diff, Dat), the new file's for those that write one (Diff, Replace,
// Add, Dat). In other entries the digest fields hold zero bytes that mean nothing.
bool CarriesOldDigest(int32_t method);
bool CarriesNewDigest(int32_t method);

// True when bytes 0 to 8 are "orvpatch" and a zero byte.
bool HasPackageMagic(const PatchHeader& header);

// A header with the package magic, for entryCount entries.
PatchHeader NewPatchHeader(int32_t entryCount);

// The bytes of the header and the entry table together: where the payloads start, from P.
constexpr uint64_t PackageHeadSize(uint64_t entryCount) {
    return kPatchHeaderSize + kPatchEntrySize * entryCount;
}

// The header (with the magic and entryCount) and the table of entries, as a writer lays them out.
std::vector<uint8_t> EncodePackageHead(const std::vector<PatchEntry>& entries, int32_t entryCount);

PatchHeader DecodePatchHeader(const uint8_t* bytes);
PatchEntry DecodePatchEntry(const uint8_t* bytes);
DatIndexRecord DecodeDatIndexRecord(const uint8_t* bytes);
DatSubEntry DecodeDatSubEntry(const uint8_t* bytes);

void EncodePatchHeader(const PatchHeader& header, uint8_t* bytes);
void EncodePatchEntry(const PatchEntry& entry, uint8_t* bytes);
void EncodeDatIndexRecord(const DatIndexRecord& record, uint8_t* bytes);
void EncodeDatSubEntry(const DatSubEntry& subEntry, uint8_t* bytes);

// The head of a Dat payload as a writer lays it out: the count, then the sub-entries. The data
// blocks follow it in the same order.
std::vector<uint8_t> EncodeDatSubTable(const std::vector<DatSubEntry>& subEntries);

// The text of a zero-terminated field: up to its first zero byte, never past the field, also
// when the field holds no zero at all.
std::string FieldText(const char* field, size_t fieldSize);
template <size_t N>
std::string FieldText(const char (&field)[N]) {
    return FieldText(field, N);
}

// True when the field's text is exactly text; compares in place, without making a string,
// for lookups by name over whole tables.
bool FieldEquals(const char* field, size_t fieldSize, const std::string& text);
template <size_t N>
bool FieldEquals(const char (&field)[N], const std::string& text) {
    return FieldEquals(field, N, text);
}

// Stores text zero-terminated and zero-filled; false (field untouched) when it does not fit.
bool SetFieldText(char* field, size_t fieldSize, const std::string& text);
template <size_t N>
bool SetFieldText(char (&field)[N], const std::string& text) {
    return SetFieldText(field, N, text);
}

}  // namespace orv
