#include "engine/archive/DatArchiveRebuild.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "engine/DetailCodes.h"
#include "engine/archive/ArchiveMemberLookup.h"
#include "engine/archive/DatArchiveDeltas.h"
#include "engine/archive/DatArchiveFile.h"
#include "package/DatArchiveFormat.h"
#include "package/DatSubTableCursor.h"
#include "patching/WorkReport.h"
#include "patching/apply/DigestBeside.h"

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
// Its digest is taken as it is written, on a thread of its own beside the copying: reading it back
// would show nothing more.
struct NewArchive {
    std::vector<char> buffer;
    File file;
    size_t notWrittenBack = 0;
    std::unique_ptr<DigestBeside> digest;  // null: not wanted
    std::string* heldMessages = nullptr;   // null: printed
    const std::atomic<bool>* stop = nullptr;  // set: no further byte is written
};

bool WriteBytes(NewArchive& out, const void* bytes, size_t size) {
    if (out.stop != nullptr && out.stop->load(std::memory_order_relaxed)) return false;
    if (size == 0) return true;
    if (!out.file.Write(bytes, size)) return false;
    if (out.digest != nullptr) out.digest->Add(static_cast<const uint8_t*>(bytes), size);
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
    uint8_t count[kDatCountSize];
    EncodeMaskedCount(static_cast<int32_t>(table.count), count);
    if (!WriteBytes(out, count, kDatCountSize)) return DAT_ERR_APPEND;
    uint8_t record[kDatIndexRecordSize];
    DatSubEntry sub;
    int64_t blockPosition = 0;
    SubEntryRead read;
    while ((read = NextDatSubEntry(table, sub, blockPosition)) == SubEntryRead::Entry) {
        EncodeMaskedRecord(sub.record, record);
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
    if (!member.messages.empty()) {
        if (out.heldMessages != nullptr)
            out.heldMessages->append(member.messages);
        else
            std::fputs(member.messages.c_str(), stdout);
    }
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

// takings null: the messages are printed and the digest is not wanted.
int32_t RebuildArchive(const std::string& newArchivePath, const std::string& oldArchivePath, const PatchJob& job,
                       int32_t payloadOffset, RebuildTakings* takings, const std::atomic<bool>* stop) {
    Rebuild rebuild;
    rebuild.out.stop = stop;
    if (takings != nullptr) {
        rebuild.out.heldMessages = &takings->messages;
        try {
            rebuild.out.digest = std::make_unique<DigestBeside>();
        } catch (const std::bad_alloc&) {
            // no digest taken: the caller reads the new archive back
        }
    }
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
        return result;
    }
    if (rebuild.out.digest != nullptr) takings->written = rebuild.out.digest->Finish();
    return 0;
}

}  // namespace

int32_t UpdateDatArchive(const std::string& newArchivePath, const std::string& oldArchivePath,
                         const PatchJob& job, int32_t payloadOffset) {
    return RebuildArchive(newArchivePath, oldArchivePath, job, payloadOffset, nullptr, nullptr);
}

int32_t UpdateDatArchive(const std::string& newArchivePath, const std::string& oldArchivePath,
                         const PatchJob& job, int32_t payloadOffset, RebuildTakings& takings,
                         const std::atomic<bool>* stop) {
    takings = RebuildTakings();
    return RebuildArchive(newArchivePath, oldArchivePath, job, payloadOffset, &takings, stop);
}

}  // namespace orv
