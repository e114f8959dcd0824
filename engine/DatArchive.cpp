#include "engine/DatArchive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "engine/ChangedDirectories.h"
#include "package/ByteOrder.h"
#include "package/EntryNames.h"
#include "package/PackageReader.h"
#include "patching/EmbeddedDelta.h"
#include "platform/FileReplace.h"

namespace orv {
namespace {

// Kept members are copied in pieces of this size, and the new archive is written through a
// stream buffer of the same size: large enough that a rebuild costs about what a copy does.
constexpr size_t kCopyChunk = 1 << 20;
constexpr int32_t kIndexSlice = 4096;  // records read at a time

std::string_view NameOf(const char (&field)[kMemberNameSize]) {
    return std::string_view(field, strnlen(field, kMemberNameSize));
}

int32_t DecodeMaskedCount(const uint8_t* bytes) {
    uint8_t count[4] = {bytes[0], bytes[1], bytes[2], bytes[3]};
    MaskArchiveWords(count, 4);
    return ReadLeInt32(count);
}

bool StartsWithTgaDirectory(const std::string& name) {
    return name.size() >= 4 && name.compare(0, 4, "tga\\") == 0;
}

// The index of an archive open for reading, from its start; the stream is left behind the index.
// Read a slice at a time, so that the index is held once, as records.
bool ReadIndexFrom(File& file, DatIndex& out) {
    uint8_t countBytes[4];
    if (!file || std::fread(countBytes, 1, 4, file.get()) != 4) return false;
    const int32_t count = DecodeMaskedCount(countBytes);
    if (count < 0) return false;
    // Never allocate for records that are not in the file.
    const uint64_t indexBytes = uint64_t{kDatIndexRecordSize} * static_cast<uint64_t>(count);
    const int64_t left = file.BytesLeft();
    if (left < 0 || indexBytes > static_cast<uint64_t>(left)) return false;
    DatIndex index;
    index.count = count;
    try {
        index.records.reserve(static_cast<size_t>(count));
        std::vector<uint8_t> slice(kDatIndexRecordSize * kIndexSlice);
        for (int32_t first = 0; first < count; first += kIndexSlice) {
            const size_t records = static_cast<size_t>(std::min(kIndexSlice, count - first));
            const size_t bytes = records * kDatIndexRecordSize;
            if (std::fread(slice.data(), 1, bytes, file.get()) != bytes) return false;
            MaskArchiveWords(slice.data(), bytes);
            for (size_t i = 0; i < records; ++i)
                index.records.push_back(DecodeDatIndexRecord(slice.data() + kDatIndexRecordSize * i));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    out = std::move(index);
    return true;
}

// An archive open for reading, its index read. The stream position is tracked, so that members
// that lie one after the other are read without a seek.
struct OpenArchive {
    File file;
    DatIndex index;
    int64_t fileSize = 0;
    int64_t position = 0;
};

bool OpenArchiveForReading(const std::string& path, OpenArchive& archive) {
    archive.file = OpenFile(path, "rb");
    if (!ReadIndexFrom(archive.file, archive.index)) return false;
    archive.fileSize = archive.file.Size();
    archive.position = 4 + int64_t{kDatIndexRecordSize} * archive.index.count;
    return archive.fileSize >= 0;
}

// Where the record's bytes start in the archive file.
int64_t MemberStart(const OpenArchive& archive, const DatIndexRecord& record) {
    return 4 + int64_t{kDatIndexRecordSize} * archive.index.count + record.offset;
}

// True when the record's bytes lie inside the archive file.
bool MemberFits(const OpenArchive& archive, const DatIndexRecord& record) {
    const int64_t start = MemberStart(archive, record);
    return start >= 0 && record.size >= 0 && start + record.size <= archive.fileSize;
}

bool ReadArchiveBytes(OpenArchive& archive, int64_t position, uint8_t* bytes, size_t size) {
    if (position != archive.position) {
        if (std::fseek(archive.file.get(), position, SEEK_SET) != 0) return false;
        archive.position = position;
    }
    if (size == 0) return true;
    const size_t got = std::fread(bytes, 1, size, archive.file.get());
    archive.position = got == size ? position + static_cast<int64_t>(size) : -1;  // -1: seek next time
    return got == size;
}

// The bytes of one member into bytes (whose memory is reused from member to member).
bool ReadMember(OpenArchive& archive, const DatIndexRecord& record, std::vector<uint8_t>& bytes) {
    if (!MemberFits(archive, record)) return false;
    try {
        bytes.resize(static_cast<size_t>(record.size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return ReadArchiveBytes(archive, MemberStart(archive, record), bytes.data(), bytes.size());
}

// The new archive: one stream with a large buffer. The buffer is declared first so that it
// outlives the stream, which writes from it until it is closed.
struct NewArchive {
    std::vector<char> buffer;
    File file;
};

bool WriteBytes(NewArchive& out, const void* bytes, size_t size) {
    return size == 0 || std::fwrite(bytes, 1, size, out.file.get()) == size;
}

// The masked count and the masked index of the sub-table's records, one record at a time.
bool WriteArchiveHead(const std::vector<DatSubEntry>& records, NewArchive& out) {
    uint8_t count[4];
    WriteLeInt32(static_cast<int32_t>(records.size()), count);
    MaskArchiveWords(count, 4);
    if (!WriteBytes(out, count, 4)) return false;
    uint8_t record[kDatIndexRecordSize];
    for (const DatSubEntry& sub : records) {
        EncodeDatIndexRecord(sub.record, record);
        MaskArchiveWords(record, kDatIndexRecordSize);
        if (!WriteBytes(out, record, kDatIndexRecordSize)) return false;
    }
    return true;
}

// Kept members that lie one after the other in the old archive are copied as one run.
struct KeptRun {
    int64_t position = 0;
    int64_t size = 0;
};

int32_t CopyKeptRun(OpenArchive& old, KeptRun& run, std::vector<uint8_t>& buffer, NewArchive& out) {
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
// the largest member, not the archive.
struct Rebuild {
    DatSubTableRecords table;
    OpenArchive old;
    File package;
    NewArchive out;
    KeptRun kept;
    std::vector<uint8_t> copyBuffer, oldBytes, patch, newBytes;
};

// A patched or added member: its delta, at blockPosition in the package, applied in memory to
// the old member's bytes (none for an added member). An empty block adds nothing.
int32_t WriteDeltaMember(Rebuild& rebuild, const DatSubEntry& sub, const DatIndexRecord* oldRecord,
                         int64_t blockPosition) {
    if (sub.method == Diff && (oldRecord == nullptr || !MemberFits(rebuild.old, *oldRecord)))
        return DAT_ERR_EXTRACT;
    if (sub.deltaSize == 0) return 0;
    if (sub.method == Diff && !ReadMember(rebuild.old, *oldRecord, rebuild.oldBytes)) return DAT_ERR_EXTRACT;
    if (sub.method == Add) rebuild.oldBytes.clear();
    try {
        rebuild.patch.resize(static_cast<size_t>(sub.deltaSize));
    } catch (const std::bad_alloc&) {
        return DAT_ERR_SUBTABLE;
    }
    if (std::fseek(rebuild.package.get(), blockPosition, SEEK_SET) != 0 ||
        std::fread(rebuild.patch.data(), 1, rebuild.patch.size(), rebuild.package.get()) !=
            rebuild.patch.size())
        return DAT_ERR_SUBTABLE;
    if (ApplyDeltaInMemory(rebuild.oldBytes.data(), rebuild.oldBytes.size(), rebuild.patch.data(),
                           rebuild.patch.size(), rebuild.newBytes) != 0)
        return DAT_FAILED;
    return WriteBytes(rebuild.out, rebuild.newBytes.data(), rebuild.newBytes.size()) ? 0 : DAT_ERR_APPEND;
}

// The index, then every member in sub-table order, then the flush to the disk.
int32_t WriteRebuiltArchive(Rebuild& rebuild, const ArchiveMemberLookup& lookup) {
    if (!WriteArchiveHead(rebuild.table.records, rebuild.out)) return DAT_ERR_APPEND;
    int64_t blockPosition = rebuild.table.blocksOffset;
    for (const DatSubEntry& sub : rebuild.table.records) {
        const int64_t block = blockPosition;
        blockPosition += sub.deltaSize;
        const DatIndexRecord* oldRecord =
            sub.method == Same || sub.method == Diff ? lookup.Find(sub.record.name) : nullptr;
        if (sub.method == Same) {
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
        if (const int32_t result = WriteDeltaMember(rebuild, sub, oldRecord, block)) return result;
    }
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

ArchiveMemberLookup::ArchiveMemberLookup(const std::vector<DatIndexRecord>& index) {
    first_.reserve(index.size());
    for (const DatIndexRecord& record : index)
        first_.emplace(NameOf(record.name), &record);  // a later record of the same name is not taken
}

const DatIndexRecord* ArchiveMemberLookup::Find(const char (&name)[kMemberNameSize]) const {
    const auto found = first_.find(NameOf(name));
    return found == first_.end() ? nullptr : found->second;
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
    if (!ReadDatSubTableRecords(job.packagePath, payloadOffset, rebuild.table)) return DAT_ERR_SUBTABLE;
    if (!OpenArchiveForReading(oldArchivePath, rebuild.old)) return DAT_ERR_INDEX;
    rebuild.package = OpenFile(job.packagePath, "rb");
    if (!rebuild.package) return DAT_ERR_SUBTABLE;
    std::optional<ArchiveMemberLookup> lookup;
    try {
        lookup.emplace(rebuild.old.index.records);
        rebuild.copyBuffer.resize(kCopyChunk);
        rebuild.out.buffer.resize(kCopyChunk);
    } catch (const std::bad_alloc&) {
        return DAT_FAILED;
    }
    rebuild.out.file = OpenFile(newArchivePath, "wb");
    if (!rebuild.out.file) return DAT_FAILED;
    // A hint: without the large buffer the stream works all the same.
    std::setvbuf(rebuild.out.file.get(), rebuild.out.buffer.data(), _IOFBF, rebuild.out.buffer.size());
    const int32_t result = WriteRebuiltArchive(rebuild, *lookup);
    if (result != 0) {
        // A failed rebuild leaves nothing behind: a partial archive only holds space (on a full
        // disk, the very space that ran out).
        rebuild.out.file.Close();
        RemoveFile(newArchivePath);
    }
    return result;
}

int32_t ExpandDatArchive(const PatchJob& job, const std::string& archiveName) {
    const std::string archivePath = job.installDir + archiveName;
    const bool onlyTga = archiveName == "data.dat";
    OpenArchive archive;
    if (!OpenArchiveForReading(archivePath, archive)) return DAT_ERR_INDEX;

    std::optional<ArchiveMemberLookup> lookup;
    try {
        lookup.emplace(archive.index.records);
    } catch (const std::bad_alloc&) {
        return DAT_ERR_INDEX;
    }

    int32_t result = 0;
    ChangedDirectories written;
    std::vector<uint8_t> bytes;
    for (const DatIndexRecord& record : archive.index.records) {
        const std::string name = FieldText(record.name);
        if (onlyTga && !StartsWithTgaDirectory(name)) continue;
        // Member names come from a file: one that could point outside the install directory
        // is written nowhere.
        if (!IsPlainRelativePath(name)) {
            result = DAT_ERR_EXTRACT;
            continue;
        }
        const std::string destination = job.installDir + name;
        CreateMemberDirectories(destination);
        // The first member of this name, as everywhere in the archive. Through a scratch file
        // and a rename, so that an interrupted expand never leaves a half-written file.
        if (!ReadMember(archive, *lookup->Find(record.name), bytes) ||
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
