#pragma once
// Rebuilds a resource archive (package/DatArchiveFormat.h) member by member from a Dat entry of
// the package: kept members are copied straight across, patched and added ones are made from
// their deltas.

#include <cstdint>
#include <string>

#include "engine/PatchJob.h"

namespace orv {

// Writes the rebuilt archive to newArchivePath from the Dat entry whose payload is at
// payloadOffset in job.packagePath, and flushes it to the disk. The old archive is only read.
// Works in memory, one member at a time, so memory follows the largest member, not the archive.
// Returns 0 or one of the DAT_ results of DetailCodes.h; a failed rebuild removes what it wrote.
int32_t UpdateDatArchive(const std::string& newArchivePath, const std::string& oldArchivePath,
                         const PatchJob& job, int32_t payloadOffset);

}  // namespace orv
