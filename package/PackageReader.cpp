#include "package/PackageReader.h"

#include <cstdio>
#include <new>

#include "package/ByteOrder.h"
#include "platform/DecimalText.h"
#include "platform/FileSystem.h"
#include "resources/PackageOffsetSlot.h"

namespace orv {
namespace {

bool ReadExactly(File& file, uint8_t* buffer, size_t size) {
    return std::fread(buffer, 1, size, file.get()) == size;
}

bool SeekFromStart(File& file, int32_t offset) {
    return offset >= 0 && std::fseek(file.get(), offset, SEEK_SET) == 0;
}

}  // namespace

PackageLocation LocatePackage() {
    PackageLocation location;
    if (!GetOwnExecutablePath(location.path)) location.path.clear();
    location.offset = AtoiInt32(ReadPackageOffsetSlot().c_str());
    return location;
}

PatchReadResult ReadPatchTable(const std::string& path, int32_t offset, LoadedPackage& out) {
    File file = OpenFile(path, "rb");
    if (!file) return PatchReadResult::OpenFailed;
    if (!SeekFromStart(file, offset)) return PatchReadResult::SeekFailed;

    uint8_t headerBytes[kPatchHeaderSize];
    if (!ReadExactly(file, headerBytes, sizeof headerBytes)) return PatchReadResult::HeaderShort;
    const PatchHeader header = DecodePatchHeader(headerBytes);
    if (!HasPackageMagic(header)) return PatchReadResult::BadMagic;

    const uint64_t count = static_cast<uint32_t>(header.entryCount);
    const uint64_t tableBytes = count * kPatchEntrySize;
    if (tableBytes > UINT32_MAX) return PatchReadResult::OutOfMemory;
    // Never allocate for records that are not in the file: a hostile count ends here.
    const int64_t left = file.BytesLeft();
    if (left < 0 || tableBytes > static_cast<uint64_t>(left)) return PatchReadResult::TableShort;

    std::vector<PatchEntry> entries;
    try {
        entries.reserve(count);
    } catch (const std::bad_alloc&) {
        return PatchReadResult::OutOfMemory;
    }
    uint8_t record[kPatchEntrySize];
    for (uint64_t i = 0; i < count; ++i) {
        if (!ReadExactly(file, record, sizeof record)) return PatchReadResult::TableShort;
        entries.push_back(DecodePatchEntry(record));
    }
    out.header = header;
    out.entries = std::move(entries);
    return PatchReadResult::Ok;
}

namespace {

// The count and records of a sub-table; the file is left at its first data block. Every block
// must lie inside the file, so that nothing is later allocated for bytes that are not there.
bool ReadSubEntries(File& file, int32_t offset, std::vector<DatSubEntry>& records) {
    if (!file || !SeekFromStart(file, offset)) return false;
    uint8_t countBytes[4];
    if (!ReadExactly(file, countBytes, sizeof countBytes)) return false;

    const uint64_t count = ReadLe32(countBytes);  // taken unsigned: a negative count is huge
    const uint64_t tableBytes = count * kDatSubEntrySize;
    if (tableBytes > UINT32_MAX) return false;
    const int64_t left = file.BytesLeft();
    if (left < 0 || tableBytes > static_cast<uint64_t>(left)) return false;

    try {
        records.clear();
        records.reserve(count);
        uint8_t record[kDatSubEntrySize];
        uint64_t blockBytes = 0;
        for (uint64_t i = 0; i < count; ++i) {
            if (!ReadExactly(file, record, sizeof record)) return false;
            records.push_back(DecodeDatSubEntry(record));
            if (records.back().deltaSize < 0) return false;
            blockBytes += static_cast<uint64_t>(records.back().deltaSize);
        }
        return blockBytes <= static_cast<uint64_t>(left) - tableBytes;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

bool ReadDatSubTable(const std::string& path, int32_t offset, DatSubTable& out) {
    File file = OpenFile(path, "rb");
    DatSubTable table;
    if (!ReadSubEntries(file, offset, table.records)) return false;
    try {
        table.blocks.resize(table.records.size());
        for (size_t j = 0; j < table.records.size(); ++j) {
            table.blocks[j].resize(static_cast<size_t>(table.records[j].deltaSize));
            if (!table.blocks[j].empty() &&
                !ReadExactly(file, table.blocks[j].data(), table.blocks[j].size()))
                return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    out = std::move(table);
    return true;
}

}  // namespace orv
