#include "tests/support/ArchiveWriter.h"

#include <gtest/gtest.h>

#include "package/DatArchiveFormat.h"

namespace orv::test {

DatIndexRecord MakeRecord(const std::string& name, int32_t offset, int32_t size) {
    DatIndexRecord record{};
    EXPECT_TRUE(SetFieldText(record.name, name)) << name;
    record.offset = offset;
    record.size = size;
    return record;
}

std::vector<uint8_t> BuildArchiveFromRecords(const std::vector<DatIndexRecord>& records,
                                             const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out = EncodeDatArchiveHead(records);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<uint8_t> BuildArchive(const std::vector<ArchiveMember>& members) {
    std::vector<DatIndexRecord> records;
    std::vector<uint8_t> data;
    for (const ArchiveMember& member : members) {
        records.push_back(MakeRecord(member.name, static_cast<int32_t>(data.size()),
                                     static_cast<int32_t>(member.content.size())));
        data.insert(data.end(), member.content.begin(), member.content.end());
    }
    return BuildArchiveFromRecords(records, data);
}

}  // namespace orv::test
