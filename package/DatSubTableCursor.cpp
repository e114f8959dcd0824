/*
 * Walks a sub-table (a 4-byte count, the records, then their data blocks) with one slice of
 * records in memory, and finds each block's position by adding up the sizes before it.
 * OpenDatSubTable walks the whole table once to check it and rewinds; OpenCheckedDatSubTable
 * copies the measured positions to a new handle and skips that walk. ReadSlice reads on from where
 * the stream stands, so a caller must not move it in mid-walk.
 */
#include "package/DatSubTableCursor.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "base/ByteOrder.h"

namespace orv {
namespace {

constexpr size_t kSliceRecords = 256;  // 36 KiB of records read at a time

// Setting sliceRead equal to sliceEnd marks the slice as used up, so the next NextDatSubEntry
// reads afresh from tableOffset.
bool Rewind(DatSubTableCursor& cursor) {
    cursor.next = 0;
    cursor.nextBlock = cursor.blocksOffset;
    cursor.sliceRead = cursor.sliceEnd = 0;
    try {
        cursor.slice.resize(kSliceRecords * kDatSubEntrySize);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return SeekFileTo(cursor.file.get(), cursor.tableOffset);
}

bool ReadSlice(DatSubTableCursor& cursor) {
    // 600 records come as slices of 256, 256 and 88.
    const size_t records = std::min<size_t>(kSliceRecords, cursor.count - cursor.next);
    const size_t bytes = records * kDatSubEntrySize;
    if (std::fread(cursor.slice.data(), 1, bytes, cursor.file.get()) != bytes) return false;
    cursor.sliceRead = 0;
    cursor.sliceEnd = records;
    return true;
}

}  // namespace

bool OpenDatSubTable(const std::string& path, int32_t offset, DatSubTableCursor& out) {
    DatSubTableCursor cursor;
    cursor.file = OpenFile(path, "rb");
    if (!SeekFileTo(cursor.file.get(), offset)) return false;
    uint8_t countBytes[4];
    if (std::fread(countBytes, 1, sizeof countBytes, cursor.file.get()) != sizeof countBytes) return false;
    const uint64_t count = ReadLe32(countBytes);  // taken unsigned: a negative count is huge
    const uint64_t tableBytes = count * kDatSubEntrySize;
    if (tableBytes > UINT32_MAX) return false;
    const int64_t left = cursor.file.BytesLeft();
    if (left < 0 || tableBytes > static_cast<uint64_t>(left)) return false;
    cursor.count = static_cast<uint32_t>(count);
    cursor.tableOffset = int64_t{offset} + 4;
    cursor.blocksOffset = cursor.tableOffset + static_cast<int64_t>(tableBytes);

    if (!Rewind(cursor)) return false;
    uint64_t blockBytes = 0;
    DatSubEntry entry;
    int64_t blockPosition = 0;
    SubEntryRead read;
    while ((read = NextDatSubEntry(cursor, entry, blockPosition)) == SubEntryRead::Entry)
        blockBytes += static_cast<uint64_t>(entry.deltaSize);
    // left was measured behind the count, so it covers records and blocks: with 1000 bytes left
    // and two records of 144, the blocks may total 712.
    if (read == SubEntryRead::Failed || blockBytes > static_cast<uint64_t>(left) - tableBytes) return false;
    // The checking walk has used up the records, so the caller's walk needs a new start.
    if (!Rewind(cursor)) return false;
    out = std::move(cursor);
    return true;
}

bool OpenCheckedDatSubTable(const std::string& path, const DatSubTableCursor& checked, DatSubTableCursor& out) {
    DatSubTableCursor cursor;
    cursor.file = OpenFile(path, "rb");
    cursor.tableOffset = checked.tableOffset;
    cursor.blocksOffset = checked.blocksOffset;
    cursor.count = checked.count;
    if (!Rewind(cursor)) return false;
    out = std::move(cursor);
    return true;
}

SubEntryRead NextDatSubEntry(DatSubTableCursor& cursor, DatSubEntry& entry, int64_t& blockPosition) {
    if (cursor.next == cursor.count) return SubEntryRead::End;
    if (cursor.sliceRead == cursor.sliceEnd && !ReadSlice(cursor)) return SubEntryRead::Failed;
    entry = DecodeDatSubEntry(cursor.slice.data() + kDatSubEntrySize * cursor.sliceRead++);
    // Checked when the cursor was opened; a file that has changed since is refused here.
    if (entry.deltaSize < 0) return SubEntryRead::Failed;
    ++cursor.next;
    // Block sizes 10, 0 and 5 from offset 1000 give positions 1000, 1010 and 1010. At End,
    // nextBlock is 1015, just behind the last block, which PackageFitsItsFile relies on.
    blockPosition = cursor.nextBlock;
    cursor.nextBlock += entry.deltaSize;
    return SubEntryRead::Entry;
}

}  // namespace orv
