#include "tools/ArchiveDiff.h"

#include <algorithm>
#include <vector>

#include "base/ByteOrder.h"

namespace orv {
namespace {

using Bytes = std::vector<uint8_t>;

// One member of the new archive: kept, patched, or added; block holds its data block.
bool DiffMember(const ArchivePair& archives, const DatIndexRecord& record, DatSubEntry& sub, Bytes& block) {
    const auto& [oldArchive, newArchive] = archives;
    const std::span<const uint8_t> newContent = newArchive.Member(record);
    const DatIndexRecord* oldRecord = oldArchive.Find(FieldText(record.name));
    ChosenDelta delta;
    if (oldRecord != nullptr) {
        const std::span<const uint8_t> oldContent = oldArchive.Member(*oldRecord);
        if (std::ranges::equal(oldContent, newContent)) {
            sub.method = Same;
            return true;
        }
        if (!SmallerDelta(&oldContent, newContent, delta)) return false;
        sub.method = delta.fromEmpty ? Add : Diff;
    } else {
        if (!SmallerDelta(nullptr, newContent, delta)) return false;
        sub.method = Add;
    }
    block = std::move(delta.payload);
    sub.deltaSize = static_cast<int32_t>(block.size());
    return true;
}

// Members diffed at once: this many at most, and no more once their new bytes reach
// kMemberBytesAtOnce, so that the blocks waiting to be written are bounded by the members being
// worked on, not by the archive's size.
constexpr size_t kMembersAtOnce = 256;
constexpr uint64_t kMemberBytesAtOnce = uint64_t{64} << 20;

// Sub-entries [first, end) into the sub-table written at tableAt, laid out as EncodeDatSubTable
// lays them out: the count in 4 bytes, then the entries in order.
bool WriteSubEntries(PatcherFile& file, uint64_t tableAt, const std::vector<DatSubEntry>& members,
                     size_t first, size_t end, std::string& error) {
    Bytes bytes(kDatSubEntrySize * (end - first));
    for (size_t k = first; k < end; ++k)
        EncodeDatSubEntry(members[k], bytes.data() + kDatSubEntrySize * (k - first));
    return file.WriteAt(tableAt + 4 + kDatSubEntrySize * first, bytes, error);
}

}  // namespace

bool ParseArchive(const std::string& path, MappedArchive& archive) {
    archive.file = std::make_unique<MappedFile>();
    if (!archive.file->Open(path)) return false;
    const std::span<const uint8_t> bytes = archive.file->Bytes();
    if (!DecodeDatArchiveHead(bytes.data(), bytes.size(), archive.index)) return false;
    archive.dataStart = static_cast<size_t>(DatDataStart(static_cast<int64_t>(archive.index.records.size())));
    for (const DatIndexRecord& record : archive.index.records)
        if (record.offset < 0 || record.size < 0 ||
            static_cast<uint64_t>(record.offset) + static_cast<uint64_t>(record.size) >
                bytes.size() - archive.dataStart)
            return false;
    archive.bytes = bytes;
    return true;
}

// The Dat payload of a rebuilt archive, written as it is made: the sub-table's count and room for
// its entries, then the members' blocks in the new archive's index order, a bounded number at a
// time, each batch's sub-entries going into their room as soon as the batch is done.
bool WriteArchiveMembers(ArchivePair& archives, unsigned jobs, BuildProgress& progress, PatcherFile& file,
                         EntryFacts& facts, std::string& error) {
    // The sub-entries carry the new archive's records, which are not needed twice.
    std::vector<DatIndexRecord>& newRecords = archives.second.index.records;
    const size_t count = newRecords.size();
    facts.members.assign(count, DatSubEntry{});
    for (size_t k = 0; k < count; ++k)
        facts.members[k].record = newRecords[k];
    std::vector<DatIndexRecord>().swap(newRecords);

    const uint64_t tableAt = file.Size();
    uint8_t countBytes[4];
    WriteLeInt32(static_cast<int32_t>(count), countBytes);
    if (!file.Append(countBytes, sizeof countBytes, error)) return false;
    const Bytes zeros(64 << 10, 0);  // a piece at a time: a buffer of the room's size would be held
    for (uint64_t left = kDatSubEntrySize * count; left > 0;) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
        if (!file.Append(zeros.data(), piece, error)) return false;
        left -= piece;
    }
    for (size_t first = 0; first < count;) {
        size_t end = first;
        uint64_t bytes = 0;
        while (end < count && end - first < kMembersAtOnce && bytes < kMemberBytesAtOnce)
            bytes += static_cast<uint64_t>(facts.members[end++].record.size);
        std::vector<Bytes> blocks(end - first);
        std::vector<BuildTask> tasks;
        for (size_t k = first; k < end; ++k)
            tasks.push_back([&, k](std::string&) {
                DatSubEntry& sub = facts.members[k];
                return DiffMember(archives, sub.record, sub, blocks[k - first]);
            });
        if (!RunTasks(tasks, jobs, progress, error)) return false;
        for (const Bytes& block : blocks)
            if (!file.Append(block.data(), block.size(), error)) return false;
        if (!WriteSubEntries(file, tableAt, facts.members, first, end, error)) return false;
        first = end;
    }
    return true;
}

}  // namespace orv
