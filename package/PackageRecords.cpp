/*
 * Converts package records between structs and their little-endian bytes, and reads and writes
 * text in fixed-size name fields. Encoders and decoders spell out the same offsets and must change
 * together, or packages written here would no longer read back. The decoders check neither length
 * nor values: callers supply a whole record and judge its counts and sizes themselves.
 */
#include "package/PackageRecords.h"

#include <cstring>

#include "base/ByteOrder.h"
#include "platform/CodePage936.h"

namespace orv {

// Indexed by method number, like kKeys in UpdateMethodKey, so both lists must keep the same order.
const char* const UpdateMethodNames[kUpdateMethodCount] = {
    "相同", "修改(差异)", "修改(替换)", "新增", "删除", "dat方式更新",
};

// A number outside the table is still shown, so 9 gives the "unknown" text followed by (9).
std::string UpdateMethodDisplayName(int32_t method) {
    if (method >= 0 && method < kUpdateMethodCount) return Gbk(UpdateMethodNames[method]);
    return Gbk("未知方式") + "(" + std::to_string(method) + ")";
}

// Out of range, the key is the bare number: 9 gives "9".
std::string UpdateMethodKey(int32_t method) {
    static const char* const kKeys[kUpdateMethodCount] = {"Same", "Diff", "Replace", "Add", "Delete", "Dat"};
    return method >= 0 && method < kUpdateMethodCount ? kKeys[method] : std::to_string(method);
}

namespace {
// The closing zero is compared too, so a longer word that begins with these eight letters does not
// match.
constexpr char kPackageMagic[9] = {'o', 'r', 'v', 'p', 'a', 't', 'c', 'h', '\0'};
}

bool CarriesOldDigest(int32_t method) {
    return method == Diff || method == Dat;
}

bool CarriesNewDigest(int32_t method) {
    return method == Diff || method == Replace || method == Add || method == Dat;
}

bool HasPackageMagic(const PatchHeader& header) {
    return std::memcmp(header.magic, kPackageMagic, sizeof kPackageMagic) == 0;
}

PatchHeader NewPatchHeader(int32_t entryCount) {
    PatchHeader header{};
    std::memcpy(header.magic, kPackageMagic, sizeof kPackageMagic);
    header.entryCount = entryCount;
    return header;
}

// The count is written as given, while the buffer and the record positions follow entries.size();
// the two may differ. PackageHeadSize(i) serves as the offset of record i, being the size of a
// head with i records before it.
std::vector<uint8_t> EncodePackageHead(const std::vector<PatchEntry>& entries, int32_t entryCount) {
    std::vector<uint8_t> head(PackageHeadSize(entries.size()));
    EncodePatchHeader(NewPatchHeader(entryCount), head.data());
    for (size_t i = 0; i < entries.size(); ++i)
        EncodePatchEntry(entries[i], head.data() + PackageHeadSize(i));
    return head;
}

PatchHeader DecodePatchHeader(const uint8_t* bytes) {
    PatchHeader header{};
    std::memcpy(header.magic, bytes, sizeof header.magic);
    header.entryCount = ReadLeInt32(bytes + 16);
    return header;
}

// The name runs from byte 4 up to 264, the two 16-byte digests start at 264 and 280, and the size
// at 296 ends the record at 300.
PatchEntry DecodePatchEntry(const uint8_t* bytes) {
    PatchEntry entry{};
    entry.method = ReadLeInt32(bytes);
    std::memcpy(entry.name, bytes + 4, kEntryNameSize);
    std::memcpy(entry.oldMd5.data(), bytes + 264, 16);
    std::memcpy(entry.newMd5.data(), bytes + 280, 16);
    entry.payloadSize = ReadLeInt32(bytes + 296);
    return entry;
}

DatIndexRecord DecodeDatIndexRecord(const uint8_t* bytes) {
    DatIndexRecord record{};
    std::memcpy(record.name, bytes, kMemberNameSize);
    record.offset = ReadLeInt32(bytes + 128);
    record.size = ReadLeInt32(bytes + 132);
    return record;
}

// An index record of 136 bytes follows two 4-byte numbers, which makes 144 in all.
DatSubEntry DecodeDatSubEntry(const uint8_t* bytes) {
    DatSubEntry subEntry{};
    subEntry.method = ReadLeInt32(bytes);
    subEntry.deltaSize = ReadLeInt32(bytes + 4);
    subEntry.record = DecodeDatIndexRecord(bytes + 8);
    return subEntry;
}

void EncodePatchHeader(const PatchHeader& header, uint8_t* bytes) {
    std::memcpy(bytes, header.magic, sizeof header.magic);
    WriteLeInt32(header.entryCount, bytes + 16);
}

void EncodePatchEntry(const PatchEntry& entry, uint8_t* bytes) {
    WriteLeInt32(entry.method, bytes);
    std::memcpy(bytes + 4, entry.name, kEntryNameSize);
    std::memcpy(bytes + 264, entry.oldMd5.data(), 16);
    std::memcpy(bytes + 280, entry.newMd5.data(), 16);
    WriteLeInt32(entry.payloadSize, bytes + 296);
}

void EncodeDatIndexRecord(const DatIndexRecord& record, uint8_t* bytes) {
    std::memcpy(bytes, record.name, kMemberNameSize);
    WriteLeInt32(record.offset, bytes + 128);
    WriteLeInt32(record.size, bytes + 132);
}

void EncodeDatSubEntry(const DatSubEntry& subEntry, uint8_t* bytes) {
    WriteLeInt32(subEntry.method, bytes);
    WriteLeInt32(subEntry.deltaSize, bytes + 4);
    EncodeDatIndexRecord(subEntry.record, bytes + 8);
}

// Record k starts at 4 + 144 * k, so record 2 lies at byte 292. The data blocks are not part of
// the result.
std::vector<uint8_t> EncodeDatSubTable(const std::vector<DatSubEntry>& subEntries) {
    std::vector<uint8_t> bytes(4 + kDatSubEntrySize * subEntries.size());
    WriteLeInt32(static_cast<int32_t>(subEntries.size()), bytes.data());
    for (size_t k = 0; k < subEntries.size(); ++k)
        EncodeDatSubEntry(subEntries[k], bytes.data() + 4 + kDatSubEntrySize * k);
    return bytes;
}

// A field without a zero byte is taken whole; the search never runs past fieldSize.
std::string FieldText(const char* field, size_t fieldSize) {
    const void* zero = std::memchr(field, '\0', fieldSize);
    const size_t length =
        zero == nullptr ? fieldSize : static_cast<size_t>(static_cast<const char*>(zero) - field);
    return std::string(field, length);
}

// The length test comes first to keep memcmp inside the field. Shorter text must be followed by a
// zero, so "ab" does not equal a field holding "abc"; text that fills the field needs none.
bool FieldEquals(const char* field, size_t fieldSize, const std::string& text) {
    if (text.size() > fieldSize || std::memcmp(field, text.data(), text.size()) != 0) return false;
    return text.size() == fieldSize || field[text.size()] == '\0';
}

// Room for a closing zero is required: a 128-byte field takes at most 127 bytes, and longer text
// leaves it unchanged. Clearing the whole field first keeps old bytes out of the encoded record.
bool SetFieldText(char* field, size_t fieldSize, const std::string& text) {
    if (text.size() >= fieldSize) return false;
    std::memset(field, 0, fieldSize);
    std::memcpy(field, text.data(), text.size());
    return true;
}

}  // namespace orv
