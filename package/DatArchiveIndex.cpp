/*
 * Reads the masked record count at the stream's current position, weighs it against the bytes
 * left, then reads, unmasks and decodes the records slice by slice and passes each to a callback.
 * ReadDatIndex opens the file and goes through ReadIndexFrom, whose callback gathers the records
 * into a DatIndex. After a failure, records already handed to the callback are not taken back.
 */
#include "package/DatArchiveIndex.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

namespace orv {
namespace {
constexpr int32_t kIndexSlice = 4096;  // records read at a time
}  // namespace

bool ReadIndexRecords(File& file, int32_t& count, const IndexRecordTaker& take) {
    uint8_t countBytes[kDatCountSize];
    if (!file || std::fread(countBytes, 1, kDatCountSize, file.get()) != kDatCountSize) return false;
    count = DecodeMaskedCount(countBytes);
    if (count < 0) return false;
    // Never allocate for records that are not in the file.
    const uint64_t indexBytes = uint64_t{kDatIndexRecordSize} * static_cast<uint64_t>(count);
    const int64_t left = file.BytesLeft();
    if (left < 0 || indexBytes > static_cast<uint64_t>(left)) return false;
    try {
        std::vector<uint8_t> slice(kDatIndexRecordSize * static_cast<size_t>(std::min(kIndexSlice, count)));
        // The last slice may be shorter: a count of 5000 is read as 4096 and then 904 records.
        for (int32_t first = 0; first < count; first += kIndexSlice) {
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
        // The count was set and checked against the file before the first record arrives, so it
        // can size the vector; a failed reserve is caught in ReadIndexRecords.
        if (index.records.empty()) index.records.reserve(static_cast<size_t>(index.count));
        index.records.push_back(record);
    };
    if (!ReadIndexRecords(file, index.count, take)) return false;
    // A failed read returns before this, so out keeps what it held.
    out = std::move(index);
    return true;
}

bool ReadDatIndex(const std::string& archivePath, DatIndex& out) {
    File file = OpenFile(archivePath, "rb");
    return ReadIndexFrom(file, out);
}

}  // namespace orv
