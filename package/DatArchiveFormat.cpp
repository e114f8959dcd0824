/*
 * Encodes and decodes the masked head of a resource archive, and lays out or recognises whole
 * archives with members back to back. Encoding writes plain little-endian fields and then masks
 * them in place; decoding masks a copy first and then reads the fields. Lookups by name go through
 * a map that points into the caller's records.
 */
#include "package/DatArchiveFormat.h"

#include <cstring>
#include <new>

#include "base/ByteOrder.h"

namespace orv {

// XOR undoes itself, so the same call masks and unmasks. Up to three bytes left over at the end
// stay unchanged.
void MaskArchiveWords(uint8_t* bytes, size_t size) {
    for (size_t i = 0; i + 4 <= size; i += 4)
        WriteLe32(ReadLe32(bytes + i) ^ DAT_ARCHIVE_MASK, bytes + i);
}

int32_t DecodeMaskedCount(const uint8_t* bytes) {
    uint8_t count[kDatCountSize] = {bytes[0], bytes[1], bytes[2], bytes[3]};
    MaskArchiveWords(count, kDatCountSize);
    return ReadLeInt32(count);
}

void EncodeMaskedCount(int32_t count, uint8_t* bytes) {
    WriteLeInt32(count, bytes);
    MaskArchiveWords(bytes, kDatCountSize);
}

void EncodeMaskedRecord(const DatIndexRecord& record, uint8_t* bytes) {
    EncodeDatIndexRecord(record, bytes);
    MaskArchiveWords(bytes, kDatIndexRecordSize);
}

std::vector<uint8_t> EncodeDatArchiveHead(const std::vector<DatIndexRecord>& records) {
    std::vector<uint8_t> head(static_cast<size_t>(DatDataStart(static_cast<int64_t>(records.size()))));
    EncodeMaskedCount(static_cast<int32_t>(records.size()), head.data());
    for (size_t k = 0; k < records.size(); ++k)
        EncodeMaskedRecord(records[k], head.data() + kDatCountSize + kDatIndexRecordSize * k);
    return head;
}

bool DecodeDatArchiveHead(const uint8_t* bytes, size_t size, DatIndex& out) {
    if (size < kDatCountSize) return false;
    const int32_t count = DecodeMaskedCount(bytes);
    // Dividing the space that is there, instead of multiplying the count, keeps a huge count from
    // overflowing. The negative test must come first, before the cast to size_t.
    if (count < 0 || (size - kDatCountSize) / kDatIndexRecordSize < static_cast<size_t>(count)) return false;
    // Filled apart from out, so a failure leaves the caller's index untouched.
    DatIndex index;
    index.count = count;
    try {
        std::vector<uint8_t> records(bytes + kDatCountSize,
                                     bytes + kDatCountSize + kDatIndexRecordSize * static_cast<size_t>(count));
        MaskArchiveWords(records.data(), records.size());
        index.records.reserve(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i)
            index.records.push_back(DecodeDatIndexRecord(records.data() + kDatIndexRecordSize * i));
    } catch (const std::bad_alloc&) {
        // Running out of memory for a large index is reported like a damaged head.
        return false;
    }
    out = std::move(index);
    return true;
}

FirstRecordsByName MapFirstRecordsByName(const std::vector<DatIndexRecord>& index) {
    FirstRecordsByName records;
    // emplace does nothing when the key exists, which keeps the first record. strnlen bounds the
    // view for a name that fills its whole field without a terminator.
    for (const DatIndexRecord& record : index)  // a later record of a name is not taken
        records.emplace(std::string_view(record.name, strnlen(record.name, sizeof record.name)), &record);
    return records;
}

const DatIndexRecord* FindFirstRecord(const FirstRecordsByName& records, std::string_view name) {
    const auto found = records.find(name);
    return found == records.end() ? nullptr : found->second;
}

std::vector<uint8_t> EncodeRebuiltArchive(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& members) {
    std::vector<DatIndexRecord> records;
    std::vector<uint8_t> data;
    for (const auto& [name, content] : members) {
        DatIndexRecord record{};
        SetFieldText(record.name, name);
        // The data gathered so far is the member's offset: sizes 200, 50 and 30 give offsets 0,
        // 200 and 250.
        record.offset = static_cast<int32_t>(data.size());
        record.size = static_cast<int32_t>(content.size());
        records.push_back(record);
        data.insert(data.end(), content.begin(), content.end());
    }
    std::vector<uint8_t> out = EncodeDatArchiveHead(records);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Walks the index with the offset each member must have; a gap, an overlap or another order fails.
// Sizes 200 and 50 need offsets 0 and 200 and a file of DatDataStart(2) + 250 bytes. An empty
// index needs a file of exactly 4 bytes.
bool HasRebuildLayout(const std::vector<DatIndexRecord>& index, uint64_t fileSize) {
    uint64_t offset = 0;
    for (const DatIndexRecord& record : index) {
        if (static_cast<uint64_t>(record.offset) != offset) return false;
        offset += static_cast<uint64_t>(record.size);
    }
    return static_cast<uint64_t>(DatDataStart(static_cast<int64_t>(index.size()))) + offset == fileSize;
}

}  // namespace orv
