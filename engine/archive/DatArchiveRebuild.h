#pragma once
// Rebuilds a resource archive (package/DatArchiveFormat.h) member by member from a Dat entry of
// the package: kept members are copied straight across, patched and added ones are made from
// their deltas.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "base/Md5Digest.h"
#include "engine/PatchJob.h"

namespace orv {

// Writes the rebuilt archive to newArchivePath from the Dat entry whose payload is at
// payloadOffset in job.packagePath, and flushes it to the disk. The old archive is only read.
// Works in memory, one member at a time, so memory follows the largest member, not the archive.
// Returns 0 or one of the DAT_ results of DetailCodes.h; a failed rebuild removes what it wrote.
int32_t UpdateDatArchive(const std::string& newArchivePath, const std::string& oldArchivePath,
                         const PatchJob& job, int32_t payloadOffset);

// What a caller may take from a rebuild besides its result.
struct RebuildTakings {
    // When the result is 0: the MD5 of the new archive, taken as it was written; none when the
    // digest library failed (the caller then reads the archive back).
    std::optional<Md5Digest> written;
    // What the members' deltas had to say, held back instead of printed: for a caller that
    // prints it only once the old archive's digest has passed.
    std::string messages;
};
// stop, when not null, may be set by another thread while the rebuild runs: the rebuild then
// ends at its next write, fails and removes what it wrote.
int32_t UpdateDatArchive(const std::string& newArchivePath, const std::string& oldArchivePath,
                         const PatchJob& job, int32_t payloadOffset, RebuildTakings& takings,
                         const std::atomic<bool>* stop);

}  // namespace orv
