#pragma once
// Whether a package reaches as far as its own tables say. A download that lost its end (the
// commonest damage there is) still has a whole header and table, and would be found out only
// when the update reaches the first missing payload, half done. Checked before anything is
// written, it is refused like any other damaged package.

#include <cstdint>
#include <string>
#include <vector>

#include "package/PackageRecords.h"

namespace orv {

// True when every payload of entries lies inside the file at path, one after the other from the
// payload area of the package at packageOffset, no payload size is negative and the package ends
// below 2^31 - 1; and when the sub-table and every data block of each archive entry lie inside
// that entry's payload. Bytes behind the last payload (a signature) are allowed.
bool PackageFitsItsFile(const std::string& path, int32_t packageOffset,
                        const std::vector<PatchEntry>& entries);

}  // namespace orv
