/*
 * Finds payload positions by summing sizes in wrapping 32-bit steps, from the end of the entry
 * table on.
 */
#include "package/PayloadOffsets.h"

namespace orv {

// Unsigned arithmetic wraps like the 32-bit sums of the format without undefined behaviour.
int32_t PayloadAreaStart(int32_t packageOffset, int32_t entryCount) {
    return static_cast<int32_t>(static_cast<uint32_t>(packageOffset) +
                                static_cast<uint32_t>(PackageHeadSize(static_cast<uint32_t>(entryCount))));
}

int32_t NextPayloadOffset(int32_t payloadOffset, int32_t payloadSize) {
    return static_cast<int32_t>(static_cast<uint32_t>(payloadOffset) + static_cast<uint32_t>(payloadSize));
}

int32_t PayloadOffsetOf(int32_t packageOffset, const std::vector<PatchEntry>& entries, size_t index) {
    int32_t offset = PayloadAreaStart(packageOffset, static_cast<int32_t>(entries.size()));
    // With packageOffset 1000, two entries and a first payloadSize of 50, index 1 gives 1000 + 620
    // + 50 = 1670. An index past the table gives the end of the last payload.
    for (size_t k = 0; k < index && k < entries.size(); ++k)
        offset = NextPayloadOffset(offset, entries[k].payloadSize);
    return offset;
}

}  // namespace orv
