#include "package/DatArchiveFormat.h"

#include <new>

#include "package/ByteOrder.h"

namespace orv {

void MaskArchiveWords(uint8_t* bytes, size_t size) {
    for (size_t i = 0; i + 4 <= size; i += 4)
        WriteLe32(ReadLe32(bytes + i) ^ DAT_ARCHIVE_MASK, bytes + i);
}

int32_t DecodeMaskedCount(const uint8_t* bytes) {
    uint8_t count[kDatCountSize] = {bytes[0], bytes[1], bytes[2], bytes[3]};
    MaskArchiveWords(count, kDatCountSize);
    return ReadLeInt32(count);
}

std::vector<uint8_t> EncodeDatArchiveHead(const std::vector<DatIndexRecord>& records) {
    std::vector<uint8_t> head(static_cast<size_t>(DatDataStart(static_cast<int64_t>(records.size()))));
    WriteLeInt32(static_cast<int32_t>(records.size()), head.data());
    for (size_t k = 0; k < records.size(); ++k)
        EncodeDatIndexRecord(records[k], head.data() + kDatCountSize + kDatIndexRecordSize * k);
    MaskArchiveWords(head.data(), head.size());
    return head;
}

bool DecodeDatArchiveHead(const uint8_t* bytes, size_t size, DatIndex& out) {
    if (size < kDatCountSize) return false;
    const int32_t count = DecodeMaskedCount(bytes);
    if (count < 0 || (size - kDatCountSize) / kDatIndexRecordSize < static_cast<size_t>(count)) return false;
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
        return false;
    }
    out = std::move(index);
    return true;
}

const DatIndexRecord* FindArchiveMember(const std::vector<DatIndexRecord>& index, const std::string& name) {
    for (const DatIndexRecord& record : index)
        if (FieldEquals(record.name, name)) return &record;
    return nullptr;
}

}  // namespace orv
