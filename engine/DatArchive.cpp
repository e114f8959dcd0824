#include "engine/DatArchive.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "engine/ArchiveMemberLookup.h"
#include "engine/ChangedDirectories.h"
#include "engine/DatArchiveDeltas.h"
#include "engine/DatArchiveFile.h"
#include "package/ByteOrder.h"
#include "package/DatSubTableCursor.h"
#include "package/EntryNames.h"
#include "patching/WorkReport.h"
#include "platform/ConfinedDirectory.h"
#include "platform/FileReplace.h"

namespace orv {
namespace {

// Kept members are copied in pieces of this size, and the new archive is written through a
// stream buffer of the same size: large enough that a rebuild costs about what a copy does.
constexpr size_t kCopyChunk = 1 << 20;

// The disk is told to start writing the new archive after each this many bytes: it then writes
// while the rest is made, and the flush before the swap has little left to wait for.
constexpr size_t kWriteBackBytes = size_t{32} << 20;

// The new archive: one stream with a large buffer. The buffer is declared first so that it
// outlives the stream, which writes from it until it is closed.
struct NewArchive {
    std::vector<char> buffer;
    File file;
    size_t notWrittenBack = 0;
};

bool WriteBytes(NewArchive& out, const void* bytes, size_t size) {
    if (size == 0) return true;
    if (!out.file.Write(bytes, size)) return false;
    ReportWork(size);
    out.notWrittenBack += size;
    if (out.notWrittenBack >= kWriteBackBytes) {
        out.file.StartWriteBack();
        out.notWrittenBack = 0;
    }
    return true;
}

// The masked count and the masked index of the sub-table's records, one record at a time, from
// a pass of its own through the sub-table.
int32_t WriteArchiveHead(const std::string& packagePath, const DatSubTableCursor& checkedTable, NewArchive& out) {
    DatSubTableCursor table;
    if (!OpenCheckedDatSubTable(packagePath, checkedTable, table)) return DAT_ERR_SUBTABLE;
    uint8_t count[4];
    WriteLeInt32(static_cast<int32_t>(table.count), count);
    MaskArchiveWords(count, 4);
    if (!WriteBytes(out, count, 4)) return DAT_ERR_APPEND;
    uint8_t record[kDatIndexRecordSize];
    DatSubEntry sub;
    int64_t blockPosition = 0;
    SubEntryRead read;
    while ((read = NextDatSubEntry(table, sub, blockPosition)) == SubEntryRead::Entry) {
        EncodeDatIndexRecord(sub.record, record);
        MaskArchiveWords(record, kDatIndexRecordSize);
        if (!WriteBytes(out, record, kDatIndexRecordSize)) return DAT_ERR_APPEND;
    }
    return read == SubEntryRead::End ? 0 : DAT_ERR_SUBTABLE;
}

// Kept members that lie one after the other in the old archive are copied as one run.
struct KeptRun {
    int64_t position = 0;
    int64_t size = 0;
};

int32_t CopyKeptRun(ArchiveReader& old, KeptRun& run, std::vector<uint8_t>& buffer, NewArchive& out) {
    while (run.size > 0) {
        const size_t piece = static_cast<size_t>(std::min<int64_t>(run.size, kCopyChunk));
        if (!ReadArchiveBytes(old, run.position, buffer.data(), piece)) return DAT_ERR_EXTRACT;
        if (!WriteBytes(out, buffer.data(), piece)) return DAT_ERR_APPEND;
        run.position += static_cast<int64_t>(piece);
        run.size -= static_cast<int64_t>(piece);
    }
    return 0;
}

// What one rebuild works with; every buffer is reused from member to member, so memory follows
// the largest member, not the archive. Of the index only the lookup is held, and of the
// sub-table one slice.
struct Rebuild {
    DatSubTableCursor table;  // checked, at its first record
    ArchiveReader old;
    ArchiveMemberLookup lookup;
    NewArchive out;
    KeptRun kept;
    std::vector<uint8_t> copyBuffer;
};

// A patched or added member, made ahead: what making it had to say is said now, in its turn.
int32_t WriteDeltaMember(DeltaMembersAhead& deltas, DeltaMember& member, NewArchive& out) {
    if (!deltas.Next(member)) return DAT_FAILED;  // the maker and the writer disagree: never so
    if (!member.messages.empty()) std::fputs(member.messages.c_str(), stdout);
    if (member.result != 0) return member.result;
    const bool written = WriteBytes(out, member.bytes.data(), member.bytes.size());
    deltas.GiveBack(member);
    return written ? 0 : DAT_ERR_APPEND;
}

// The index, then every member in sub-table order, then the flush to the disk.
int32_t WriteRebuiltArchive(Rebuild& rebuild, const std::string& packagePath, DeltaMembersAhead& deltas) {
    if (const int32_t result = WriteArchiveHead(packagePath, rebuild.table, rebuild.out)) return result;
    DeltaMember member;
    DatSubEntry sub;
    int64_t blockPosition = 0;
    SubEntryRead read;
    while ((read = NextDatSubEntry(rebuild.table, sub, blockPosition)) == SubEntryRead::Entry) {
        if (sub.method == Same) {
            const MemberPlace* oldRecord = rebuild.lookup.Find(sub.record.name);
            if (oldRecord == nullptr || !MemberFits(rebuild.old, *oldRecord)) return DAT_ERR_EXTRACT;
            const int64_t position = MemberStart(rebuild.old, *oldRecord);
            if (rebuild.kept.size > 0 && rebuild.kept.position + rebuild.kept.size == position) {
                rebuild.kept.size += oldRecord->size;
                continue;
            }
            if (const int32_t result =
                    CopyKeptRun(rebuild.old, rebuild.kept, rebuild.copyBuffer, rebuild.out))
                return result;
            rebuild.kept = {position, oldRecord->size};
            continue;
        }
        if (const int32_t result = CopyKeptRun(rebuild.old, rebuild.kept, rebuild.copyBuffer, rebuild.out))
            return result;
        if (sub.method != Diff && sub.method != Add) return DAT_ERR_SUBMETHOD;
        if (const int32_t result = WriteDeltaMember(deltas, member, rebuild.out)) return result;
    }
    if (read == SubEntryRead::Failed) return DAT_ERR_SUBTABLE;
    if (const int32_t result = CopyKeptRun(rebuild.old, rebuild.kept, rebuild.copyBuffer, rebuild.out))
        return result;
    // On the disk before anyone digests it or puts it in the old one's place.
    if (!rebuild.out.file.FlushToDisk() || !rebuild.out.file.Close()) return DAT_ERR_APPEND;
    return 0;
}

}  // namespace

const DatIndexRecord* FindArchiveMember(const std::vector<DatIndexRecord>& index, const std::string& name) {
    for (const DatIndexRecord& record : index)
        if (FieldEquals(record.name, name)) return &record;
    return nullptr;
}

void MaskArchiveWords(uint8_t* bytes, size_t size) {
    for (size_t i = 0; i + 4 <= size; i += 4)
        WriteLe32(ReadLe32(bytes + i) ^ DAT_ARCHIVE_MASK, bytes + i);
}

bool DecodeDatArchiveHead(const uint8_t* bytes, size_t size, DatIndex& out) {
    if (size < 4) return false;
    const int32_t count = DecodeMaskedCount(bytes);
    if (count < 0 || (size - 4) / kDatIndexRecordSize < static_cast<size_t>(count)) return false;
    DatIndex index;
    index.count = count;
    try {
        std::vector<uint8_t> records(bytes + 4, bytes + 4 + kDatIndexRecordSize * static_cast<size_t>(count));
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

std::vector<uint8_t> EncodeDatArchiveHead(const std::vector<DatIndexRecord>& records) {
    std::vector<uint8_t> head(4 + kDatIndexRecordSize * records.size());
    WriteLeInt32(static_cast<int32_t>(records.size()), head.data());
    for (size_t k = 0; k < records.size(); ++k)
        EncodeDatIndexRecord(records[k], head.data() + 4 + kDatIndexRecordSize * k);
    MaskArchiveWords(head.data(), head.size());
    return head;
}

bool ReadDatIndex(const std::string& archivePath, DatIndex& out) {
    File file = OpenFile(archivePath, "rb");
    return ReadIndexFrom(file, out);
}

void CreateMemberDirectories(const std::string& path) {
    for (size_t i = 0; i < path.size(); ++i)
        if (path[i] == '\\') MakeDirectory(path.substr(0, i));
}

int32_t UpdateDatArchive(const std::string& newArchivePath, const std::string& oldArchivePath,
                         const PatchJob& job, int32_t payloadOffset) {
    Rebuild rebuild;
    // The whole sub-table is checked once, before anything is created.
    if (!OpenDatSubTable(job.packagePath, payloadOffset, rebuild.table)) return DAT_ERR_SUBTABLE;
    const auto addToLookup = [&rebuild](const DatIndexRecord& record) { rebuild.lookup.Add(record); };
    if (!OpenArchiveForReading(oldArchivePath, rebuild.old, addToLookup)) return DAT_ERR_INDEX;
    try {
        rebuild.copyBuffer.resize(kCopyChunk);
        rebuild.out.buffer.resize(kCopyChunk);
    } catch (const std::bad_alloc&) {
        return DAT_FAILED;
    }
    rebuild.out.file = OpenFile(newArchivePath, "wb");
    if (!rebuild.out.file) return DAT_FAILED;
    // A hint: without the large buffer the stream works all the same.
    std::setvbuf(rebuild.out.file.get(), rebuild.out.buffer.data(), _IOFBF, rebuild.out.buffer.size());
    int32_t result;
    {
        DeltaMembersAhead deltas(rebuild.table, rebuild.lookup, job.packagePath, oldArchivePath, rebuild.old);
        result = WriteRebuiltArchive(rebuild, job.packagePath, deltas);
    }
    if (result != 0) {
        // A failed rebuild leaves nothing behind: a partial archive only holds space (on a full
        // disk, the very space that ran out).
        rebuild.out.file.Close();
        RemoveFile(newArchivePath);
    }
    return result;
}

bool ExpandWritesMember(const std::string& archiveName, const std::string& memberName) {
    return archiveName != "data.dat" || (memberName.size() >= 4 && memberName.compare(0, 4, "tga\\") == 0);
}

int32_t ExpandDatArchive(const PatchJob& job, const std::string& archiveName) {
    const std::string archivePath = job.installDir + archiveName;
    ArchiveReader archive;
    std::vector<DatIndexRecord> records;
    ArchiveMemberLookup lookup;
    const auto take = [&](const DatIndexRecord& record) {
        records.push_back(record);
        lookup.Add(record);
    };
    if (PathCrossesLink(archivePath)) return DETAIL_LINKED_PATH;
    if (!OpenArchiveForReading(archivePath, archive, take)) return DAT_ERR_INDEX;

    int32_t result = 0;
    ChangedDirectories written;
    std::vector<uint8_t> bytes;
    for (const DatIndexRecord& record : records) {
        const std::string name = FieldText(record.name);
        if (!ExpandWritesMember(archiveName, name)) continue;
        // Member names come from a file: one that could point outside the install directory
        // is written nowhere.
        if (!IsSafeEntryName(name)) {
            result = DAT_ERR_EXTRACT;
            continue;
        }
        const std::string destination = job.installDir + name;
        if (PathCrossesLink(destination)) {
            result = DETAIL_LINKED_PATH;
            continue;
        }
        CreateMemberDirectories(destination);
        // The first member of this name, as everywhere in the archive. Through a scratch file
        // and a rename, so that an interrupted expand never leaves a half-written file.
        if (!ReadMember(archive, *lookup.Find(record.name), bytes) ||
            !ReplaceFileContents(destination, bytes.data(), bytes.size())) {
            result = DAT_ERR_EXTRACT;
            continue;
        }
        written.Add(job.installDir, name);
    }
    written.FlushAll();
    return result;
}

}  // namespace orv
