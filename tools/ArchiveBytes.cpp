/*
 * Gathers the members' bytes in one buffer while recording where each lies, then puts the encoded
 * index in front.
 */
#include "tools/ArchiveBytes.h"

#include "package/DatArchiveFormat.h"
#include "package/PackageRecords.h"

namespace orv {

std::vector<uint8_t> BuildArchiveBytes(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& members) {
    std::vector<DatIndexRecord> records;
    std::vector<uint8_t> data;
    for (const auto& [name, content] : members) {
        DatIndexRecord record{};
        SetFieldText(record.name, name);
        // Read before this member's bytes are appended, and counted from the data's start, not the
        // archive's: members of 5 and 3 bytes get offsets 0 and 5.
        record.offset = static_cast<int32_t>(data.size());
        record.size = static_cast<int32_t>(content.size());
        records.push_back(record);
        data.insert(data.end(), content.begin(), content.end());
    }
    std::vector<uint8_t> out = EncodeDatArchiveHead(records);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace orv
