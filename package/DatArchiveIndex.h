#pragma once
// Reads the index of a resource archive (DatArchiveFormat.h) from its file, a slice of records at
// a time, so that memory follows what the caller keeps of the records, not the archive.

#include <cstdint>
#include <functional>
#include <string>

#include "package/DatArchiveFormat.h"
#include "platform/FileSystem.h"

namespace orv {

using IndexRecordTaker = std::function<void(const DatIndexRecord&)>;

// Reads the index of an archive open for reading, from its start, and hands each record to take
// in index order (take may throw std::bad_alloc: the read then fails). False when the count is
// negative or the index is not all in the file; nothing is allocated for records that are not
// there. The stream is left behind the index.
bool ReadIndexRecords(File& file, int32_t& count, const IndexRecordTaker& take);

// The whole index as records.
bool ReadIndexFrom(File& file, DatIndex& out);
bool ReadDatIndex(const std::string& archivePath, DatIndex& out);

}  // namespace orv
