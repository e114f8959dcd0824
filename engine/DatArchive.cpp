#include "engine/DatArchive.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "package/ByteOrder.h"
#include "package/EntryNames.h"
#include "package/PackageReader.h"
#include "patching/EmbeddedDelta.h"
#include "platform/FileReplace.h"

namespace orv {
namespace {

// Where a member's bytes start in the archive file.
int64_t MemberPosition(int32_t count, const DatIndexRecord& record) {
    return 4 + int64_t{kDatIndexRecordSize} * count + record.offset;
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    File out = OpenFile(path, "wb");
    if (!out) return false;
    const bool written =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out.get()) == bytes.size();
    return out.Close() && written;
}

bool StartsWithTgaDirectory(const std::string& name) {
    return name.size() >= 4 && name.compare(0, 4, "tga\\") == 0;
}

// One member of the rebuild: carried over, patched or added, through scratch files.
int32_t RebuildMember(const DatSubEntry& sub, const std::vector<uint8_t>& block,
                      const std::string& oldArchivePath, const DatIndex& oldIndex, TempNames& tempNames,
                      File& newArchive) {
    const std::string name = FieldText(sub.record.name);
    if (sub.method == Same) {
        const std::string member = tempNames.MakeTempName();
        if (!ExtractArchiveMember(oldIndex.count, oldArchivePath, name, oldIndex.records, member))
            return DAT_ERR_EXTRACT;
        if (!AppendFileContents(member, newArchive)) return DAT_ERR_APPEND;
        RemoveFile(member);
        return 0;
    }
    if (sub.method != Diff && sub.method != Add) return DAT_ERR_SUBMETHOD;

    std::string oldMember;  // stays empty for Add: a delta against an empty file
    if (sub.method == Diff) {
        oldMember = tempNames.MakeTempName();
        if (!ExtractArchiveMember(oldIndex.count, oldArchivePath, name, oldIndex.records, oldMember))
            return DAT_ERR_EXTRACT;
    }
    // The block is written to a file, and the delta is applied from that file into itself.
    const std::string patched = tempNames.MakeTempName();
    if (!WriteWholeFile(patched, block)) return DAT_ERR_TEMPFILE;
    const int result =
        ApplyEmbeddedDelta({"", oldMember, patched, patched, "0", std::to_string(sub.deltaSize)});
    if (sub.deltaSize > 0) {
        if (result != 0) return DAT_FAILED;
        if (!AppendFileContents(patched, newArchive)) return DAT_ERR_APPEND;
    }
    if (!oldMember.empty()) RemoveFile(oldMember);
    RemoveFile(patched);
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

namespace {

int32_t DecodeMaskedCount(const uint8_t* bytes) {
    uint8_t count[4] = {bytes[0], bytes[1], bytes[2], bytes[3]};
    MaskArchiveWords(count, 4);
    return ReadLeInt32(count);
}

}  // namespace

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
    uint8_t countBytes[4];
    if (!file || std::fread(countBytes, 1, 4, file.get()) != 4) return false;
    const int32_t count = DecodeMaskedCount(countBytes);
    if (count < 0) return false;
    // Never allocate for records that are not in the file.
    const uint64_t indexBytes = uint64_t{kDatIndexRecordSize} * static_cast<uint64_t>(count);
    const int64_t left = file.BytesLeft();
    if (left < 0 || indexBytes > static_cast<uint64_t>(left)) return false;
    try {
        std::vector<uint8_t> head(4 + indexBytes);
        std::memcpy(head.data(), countBytes, 4);
        if (std::fread(head.data() + 4, 1, indexBytes, file.get()) != indexBytes) return false;
        return DecodeDatArchiveHead(head.data(), head.size(), out);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool ReadArchiveMember(int32_t count, const std::string& archivePath, const std::string& memberName,
                       const std::vector<DatIndexRecord>& index, std::vector<uint8_t>& bytes) {
    const DatIndexRecord* record = FindArchiveMember(index, memberName);
    if (record == nullptr) return false;
    File archive = OpenFile(archivePath, "rb");
    const int64_t position = MemberPosition(count, *record);
    if (!archive || position < 0 || std::fseek(archive.get(), position, SEEK_SET) != 0) return false;
    // A member that reaches past the end of the archive cannot be read whole: refuse it before
    // allocating for it.
    const int64_t left = archive.BytesLeft();
    if (record->size < 0 || left < 0 || record->size > left) return false;
    try {
        bytes.resize(static_cast<size_t>(record->size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return bytes.empty() || std::fread(bytes.data(), 1, bytes.size(), archive.get()) == bytes.size();
}

bool ExtractArchiveMember(int32_t count, const std::string& archivePath, const std::string& memberName,
                          const std::vector<DatIndexRecord>& index, const std::string& destination) {
    std::vector<uint8_t> bytes;
    return ReadArchiveMember(count, archivePath, memberName, index, bytes) &&
           WriteWholeFile(destination, bytes);
}

bool AppendFileContents(const std::string& filePath, File& archive) {
    File file = OpenFile(filePath, "rb");
    const int64_t size = file ? file.Size() : -1;
    if (size < 0) return false;
    try {
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        if (bytes.empty()) return true;
        return std::fread(bytes.data(), 1, bytes.size(), file.get()) == bytes.size() &&
               std::fwrite(bytes.data(), 1, bytes.size(), archive.get()) == bytes.size();
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::string TempNames::MakeTempName() {
    return workDir_ + std::to_string(counter_++) + ".tmp";
}

void CreateMemberDirectories(const std::string& path) {
    for (size_t i = 0; i < path.size(); ++i)
        if (path[i] == '\\') MakeDirectory(path.substr(0, i));
}

int32_t UpdateDatArchive(const std::string& newArchivePath, const std::string& oldArchivePath,
                         const PatchJob& job, int32_t payloadOffset) {
    DatSubTable table;
    if (!ReadDatSubTable(job.packagePath, payloadOffset, table)) return DAT_ERR_SUBTABLE;
    DatIndex oldIndex;
    if (!ReadDatIndex(oldArchivePath, oldIndex)) return DAT_ERR_INDEX;

    const std::string workDir = job.installDir + "tmp\\";
    MakeDirectory(workDir);  // it may exist already
    File newArchive = OpenFile(newArchivePath, "wb");
    if (!newArchive) return DAT_FAILED;

    // The whole index first; a short write here shows in the digest check of the whole archive.
    std::vector<DatIndexRecord> records;
    for (const DatSubEntry& sub : table.records)
        records.push_back(sub.record);
    const std::vector<uint8_t> head = EncodeDatArchiveHead(records);
    std::fwrite(head.data(), 1, head.size(), newArchive.get());

    TempNames tempNames(workDir);
    for (size_t k = 0; k < table.records.size(); ++k) {
        const int32_t result =
            RebuildMember(table.records[k], table.blocks[k], oldArchivePath, oldIndex, tempNames, newArchive);
        if (result != 0) return result;
    }
    table = DatSubTable();
    oldIndex = DatIndex();
    RemoveDirectory(workDir);  // only when empty
    newArchive.Close();
    return 0;
}

int32_t ExpandDatArchive(const PatchJob& job, const std::string& archiveName) {
    const std::string archivePath = job.installDir + archiveName;
    const bool onlyTga = archiveName == "data.dat";
    DatIndex index;
    if (!ReadDatIndex(archivePath, index)) return DAT_ERR_INDEX;

    int32_t result = 0;
    for (const DatIndexRecord& record : index.records) {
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
        std::vector<uint8_t> bytes;
        // Through a scratch file and a rename, so that an interrupted expand never leaves a
        // half-written file under the member's name.
        if (!ReadArchiveMember(index.count, archivePath, name, index.records, bytes) ||
            !ReplaceFileContents(destination, bytes.data(), bytes.size()))
            result = DAT_ERR_EXTRACT;
    }
    return result;
}

}  // namespace orv
