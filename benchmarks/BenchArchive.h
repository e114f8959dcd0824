#pragma once
// A realistic resource archive in two versions, for the benchmarks that rebuild one: members of
// 1 byte up to a largest size, cut from the machine's own shared libraries (a fixed seed), named
// tga\dirN\memberI.tga. The new version keeps 89% of the members, patches 10% (scattered
// changed bytes and a short insertion), drops 1% and adds 1% as many new ones.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "package/PackageRecords.h"

namespace orv::bench {

struct ArchiveMember {
    std::string name;            // internal form
    int32_t method = Same;       // in the new version: Same, Diff or Add; Same in the old one
    size_t start = 0, size = 0;  // its bytes in the pool, unless changed holds them
    std::vector<uint8_t> changed;
    int oldIndex = -1;  // Same and Diff: the member of the old version it comes from
};

struct ArchivePlan {
    std::vector<uint8_t> pool;
    std::vector<ArchiveMember> oldMembers;
    std::vector<ArchiveMember> newMembers;  // in the new archive's order

    std::span<const uint8_t> Bytes(const ArchiveMember& member) const;
    // The size of the archive file of these members: count, index, data.
    uint64_t ArchiveSize(const std::vector<ArchiveMember>& members) const;
};

// Member offsets are 32-bit: members times largestMember must stay below 2 GiB.
ArchivePlan PlanArchive(int members, size_t largestMember);

// The archive of these members, laid out as a rebuild writes one: the masked count and index,
// then the members back to back in order. False when it cannot be written.
bool WriteArchive(const std::string& path, const ArchivePlan& plan,
                  const std::vector<ArchiveMember>& members);

}  // namespace orv::bench
