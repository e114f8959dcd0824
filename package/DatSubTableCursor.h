#pragma once
// The sub-table of a Dat entry read a slice of records at a time, for a reader that takes the
// records in order and their data blocks one by one: an archive rebuild holds no more of a
// sub-table than one slice, whatever the number of members.

#include <cstdint>
#include <string>
#include <vector>

#include "package/PackageRecords.h"
#include "platform/FileSystem.h"

namespace orv {

struct DatSubTableCursor {
    File file;
    int64_t tableOffset = 0;   // where the first record lies
    int64_t blocksOffset = 0;  // where the first data block lies; they follow in record order
    uint32_t count = 0;        // records in the sub-table
    uint32_t next = 0;         // the number of the record that comes next
    int64_t nextBlock = 0;     // where that record's data block lies
    std::vector<uint8_t> slice;
    size_t sliceRead = 0, sliceEnd = 0;  // records of the slice taken, and held
};

enum class SubEntryRead { Entry, End, Failed };

// Opens the sub-table of the Dat entry whose payload starts at offset, and checks it through
// once: the table and every data block lie inside the file, and no block size is negative, so
// that nothing is later allocated for bytes that are not there. Then the cursor stands at the
// first record.
bool OpenDatSubTable(const std::string& path, int32_t offset, DatSubTableCursor& out);

// One more cursor at the first record of a sub-table that OpenDatSubTable has checked, on a
// handle of its own (for another pass, or another thread).
bool OpenCheckedDatSubTable(const std::string& path, const DatSubTableCursor& checked, DatSubTableCursor& out);

// The next record, and where its data block lies in the file.
SubEntryRead NextDatSubEntry(DatSubTableCursor& cursor, DatSubEntry& entry, int64_t& blockPosition);

}  // namespace orv
