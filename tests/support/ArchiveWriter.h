#pragma once
// Resource archives for tests: masked count and index, then the data area.

#include <cstdint>
#include <string>
#include <vector>

#include "package/PackageRecords.h"

namespace orv::test {

struct ArchiveMember {
    std::string name;
    std::vector<uint8_t> content;
};

// Members laid out back to back in index order, as a rebuild writes them.
std::vector<uint8_t> BuildArchive(const std::vector<ArchiveMember>& members);

// Any index over any data area, for archives whose records lie.
std::vector<uint8_t> BuildArchiveFromRecords(const std::vector<DatIndexRecord>& records,
                                             const std::vector<uint8_t>& data);

DatIndexRecord MakeRecord(const std::string& name, int32_t offset, int32_t size);

}  // namespace orv::test
