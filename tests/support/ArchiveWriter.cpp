/*
 * Builds resource archives in memory, either from members, whose index the product's own encoder
 * works out, or from records given by hand, which need not match the data behind them.
 */
#include "tests/support/ArchiveWriter.h"

#include <gtest/gtest.h>

#include "package/DatArchiveFormat.h"

namespace orv::test {

DatIndexRecord MakeRecord(const std::string& name, int32_t offset, int32_t size) {
    // Zeroed first, so whatever is not set below stays zero.
    DatIndexRecord record{};
    EXPECT_TRUE(SetFieldText(record.name, name)) << name;
    // Offset and size go in unchecked, so a test can point a record outside the data area.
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
    std::vector<std::pair<std::string, std::vector<uint8_t>>> named;
    for (const ArchiveMember& member : members) {
        EXPECT_LT(member.name.size(), kMemberNameSize) << member.name;  // else the name would be cut
        named.emplace_back(member.name, member.content);
    }
    return EncodeRebuiltArchive(named);
}

}  // namespace orv::test
