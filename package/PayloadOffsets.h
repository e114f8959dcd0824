#pragma once
// Where each entry's payload lies: the payload area starts behind the header and the entry
// table, and every entry, whatever its method, moves the next payload on by its payloadSize.
// The sums are signed 32-bit, as the format defines them (a package ends below 2^31 - 1).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "package/PackageRecords.h"

namespace orv {

// P + 20 + 300 * entryCount.
int32_t PayloadAreaStart(int32_t packageOffset, int32_t entryCount);

// The payload offset of the entry after one that starts at payloadOffset.
int32_t NextPayloadOffset(int32_t payloadOffset, int32_t payloadSize);

// The payload offset of entries[index].
int32_t PayloadOffsetOf(int32_t packageOffset, const std::vector<PatchEntry>& entries, size_t index);

}  // namespace orv
