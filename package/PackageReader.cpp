/*
 * Turns a path and an offset into decoded package tables. LocatePackage supplies both for the
 * running executable; ReadPatchTable checks the position, header, magic and table size, in that
 * order, before it reserves memory; ReadDatSubTable leaves the checks to the sub-table cursor and
 * then loads the records and blocks. Results are built in locals and moved out at the end, so a
 * failed read leaves the caller's object as it was.
 */
#include "package/PackageReader.h"

#include <cstdio>
#include <new>

#include "package/DatSubTableCursor.h"
#include "platform/DecimalText.h"
#include "platform/FileSystem.h"
#include "resources/PackageOffsetSlot.h"

namespace orv {
namespace {

bool ReadExactly(File& file, uint8_t* buffer, size_t size) {
    return std::fread(buffer, 1, size, file.get()) == size;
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
    if (!SeekFileTo(file.get(), offset)) return PatchReadResult::SeekFailed;

    uint8_t headerBytes[kPatchHeaderSize];
    if (!ReadExactly(file, headerBytes, sizeof headerBytes)) return PatchReadResult::HeaderShort;
    const PatchHeader header = DecodePatchHeader(headerBytes);
    if (!HasPackageMagic(header)) return PatchReadResult::BadMagic;

    // A negative count turns into a huge one and is refused by the size test: -1 becomes
    // 4294967295, whose table would far exceed UINT32_MAX bytes.
    const uint64_t count = static_cast<uint32_t>(header.entryCount);
    const uint64_t tableBytes = count * kPatchEntrySize;
    if (tableBytes > UINT32_MAX) return PatchReadResult::OutOfMemory;
    // Never allocate for records that are not in the file: a hostile count ends here.
    const int64_t left = file.BytesLeft();
    if (left < 0 || tableBytes > static_cast<uint64_t>(left)) return PatchReadResult::TableShort;

    std::vector<PatchEntry> entries;
    try {
        // Reserving the full count inside the try means that the push_back calls below, which
        // stand outside it, need no more memory.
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

bool ReadDatSubTable(const std::string& path, int32_t offset, DatSubTable& out) {
    // The cursor checks the whole sub-table before it hands out a record: every block lies
    // inside the file, so nothing below is allocated for bytes that are not there.
    DatSubTableCursor cursor;
    if (!OpenDatSubTable(path, offset, cursor)) return false;
    DatSubTable table;
    try {
        table.records.reserve(cursor.count);
        DatSubEntry entry;
        int64_t blockPosition = 0;
        SubEntryRead read;
        while ((read = NextDatSubEntry(cursor, entry, blockPosition)) == SubEntryRead::Entry)
            table.records.push_back(entry);
        if (read == SubEntryRead::Failed) return false;
        // The blocks follow the records, in the same order.
        if (!SeekFileTo(cursor.file.get(), cursor.blocksOffset)) return false;
        table.blocks.resize(table.records.size());
        // The blocks are read in one run without seeking, as each starts where the one before it
        // ended.
        for (size_t j = 0; j < table.records.size(); ++j) {
            // NextDatSubEntry has refused negative sizes, so this cast cannot wrap to a huge
            // length.
            table.blocks[j].resize(static_cast<size_t>(table.records[j].deltaSize));
            // The data pointer of an empty vector may be null, so a block of size 0 is never
            // passed to fread.
            if (!table.blocks[j].empty() && !ReadExactly(cursor.file, table.blocks[j].data(), table.blocks[j].size()))
                return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    out = std::move(table);
    return true;
}

}  // namespace orv
