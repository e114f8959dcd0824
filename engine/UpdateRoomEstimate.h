#pragma once
// The most room an update will take on the client's volume at any moment, figured from the
// package's tables and the client's file sizes before anything is written. The update writes
// every file beside the one it replaces and renames it over that one, and rebuilds an archive
// beside the old archive, so for a moment both stand on the disk; a deletion gives its room back.
//
// The figure errs on the safe side: every size written is rounded up to whole blocks of the
// volume and takes one more block for the file's own records, every size given back is rounded
// down, loose files that an expand command writes over are counted as if they were new, and
// 1 MiB more is kept for the lock file, new directories and the file system's own records.

#include <cstdint>
#include <string>
#include <vector>

#include "package/PackageRecords.h"

namespace orv {

// packagePath and dataOffset as the worker takes them (the payload of entries[0] starts at
// dataOffset); installDir the client's directory, in the form the worker joins names to;
// blockSize the volume's unit of room.
uint64_t EstimateUpdateRoom(const std::string& packagePath, int32_t dataOffset,
                            const std::vector<PatchEntry>& entries, const std::string& installDir,
                            uint64_t blockSize);

}  // namespace orv
