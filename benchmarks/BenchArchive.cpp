/*
 * Builds two versions of a resource archive as a plan in memory and writes either of them to disk.
 * PlanArchive fills one pool with library bytes and describes members as slices of it; an edited
 * member carries its own bytes instead. Bytes chooses between the two sources, and both
 * ArchiveSize and WriteArchive go through it, so members must be passed with the plan they belong
 * to.
 */
#include "benchmarks/BenchArchive.h"

#include <cstdio>
#include <random>

#include "benchmarks/BenchFiles.h"
#include "package/DatArchiveFormat.h"

namespace orv::bench {
namespace {

// Members are random slices that may overlap, so this bounds the size of one member, not of the
// archive.
constexpr size_t kPoolBytes = 64 << 20;

// A member's next version: changed bytes every few hundred bytes and a short insertion.
std::vector<uint8_t> Changed(std::vector<uint8_t> content, std::mt19937& random) {
    // Adds 1 to 7, so a byte that is visited changes even when it wraps: 255 plus 1 gives 0. A
    // member that ends before the first position gets only the insertion.
    for (size_t i = random() % 800; i < content.size(); i += 400 + random() % 1200)
        content[i] = static_cast<uint8_t>(content[i] + 1 + random() % 7);
    // Needs at least one byte, since the remainder by zero is undefined; planned sizes start at 1.
    const size_t at = random() % content.size();
    content.insert(content.begin() + static_cast<std::ptrdiff_t>(at), 40 + random() % 200, 0x20);
    return content;
}

}  // namespace

std::span<const uint8_t> ArchivePlan::Bytes(const ArchiveMember& member) const {
    // For Diff, start and size still describe the old content. The span is a view into the member
    // or the pool, so both must outlive it.
    if (member.method == Diff) return member.changed;
    return {pool.data() + member.start, member.size};
}

uint64_t ArchivePlan::ArchiveSize(const std::vector<ArchiveMember>& members) const {
    uint64_t size = static_cast<uint64_t>(DatDataStart(static_cast<int64_t>(members.size())));
    for (const ArchiveMember& member : members)
        size += Bytes(member).size();
    return size;
}

ArchivePlan PlanArchive(int members, size_t largestMember) {
    ArchivePlan plan;
    plan.pool = SystemLibraryBytes(kPoolBytes);
    // Every size, start and edit comes from this one generator in sequence, so an added or removed
    // draw changes all the data after it.
    std::mt19937 random(20261215);
    for (int i = 0; i < members; ++i) {
        ArchiveMember member;
        member.size = 1 + random() % largestMember;
        member.start = random() % (plan.pool.size() - member.size);
        member.name = "tga\\dir" + std::to_string(i / 200) + "\\member" + std::to_string(i) + ".tga";
        plan.oldMembers.push_back(std::move(member));
    }
    for (int i = 0; i < members; ++i) {
        // Of each hundred, 0 to 88 stay, 89 to 98 are edited and 99 is dropped: 1000 members give
        // 890, 100 and 10.
        const int kind = i % 100;
        if (kind == 99) continue;  // dropped
        ArchiveMember member = plan.oldMembers[i];
        member.oldIndex = i;
        if (kind >= 89) {
            // Taken while method is still Same; once it is Diff, Bytes would return the empty
            // changed vector.
            const std::span<const uint8_t> content = plan.Bytes(member);
            member.method = Diff;
            member.changed = Changed(std::vector<uint8_t>(content.begin(), content.end()), random);
        }
        plan.newMembers.push_back(std::move(member));
    }
    // Whole hundreds only: 250 members add 2, fewer than 100 add none.
    for (int i = 0; i < members / 100; ++i) {
        ArchiveMember member;
        member.method = Add;
        member.size = 1 + random() % largestMember;
        member.start = random() % (plan.pool.size() - member.size);
        member.name = "tga\\new\\added" + std::to_string(i) + ".tga";
        plan.newMembers.push_back(std::move(member));
    }
    return plan;
}

bool WriteArchive(const std::string& path, const ArchivePlan& plan,
                  const std::vector<ArchiveMember>& members) {
    std::vector<DatIndexRecord> index;
    uint64_t offset = 0;
    for (const ArchiveMember& member : members) {
        DatIndexRecord record{};
        SetFieldText(record.name, member.name);
        // Offsets count from the first data byte, not from the start of the file: sizes 10 and 20
        // give offsets 0 and 10.
        record.offset = static_cast<int32_t>(offset);
        record.size = static_cast<int32_t>(plan.Bytes(member).size());
        index.push_back(record);
        offset += plan.Bytes(member).size();
    }
    std::FILE* archive = std::fopen(path.c_str(), "wb");
    if (archive == nullptr) return false;
    const std::vector<uint8_t> head = EncodeDatArchiveHead(index);
    bool written = std::fwrite(head.data(), 1, head.size(), archive) == head.size();
    for (const ArchiveMember& member : members) {
        const std::span<const uint8_t> bytes = plan.Bytes(member);
        written = written && std::fwrite(bytes.data(), 1, bytes.size(), archive) == bytes.size();
    }
    // fclose comes first so that the file is closed after a failed write too, and so that an error
    // in its last flush counts.
    return std::fclose(archive) == 0 && written;
}

}  // namespace orv::bench
