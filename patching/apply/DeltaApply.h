#pragma once
// Applies a patch of the bsdiff family held in memory to old bytes held in memory. The same
// checks and results as the file front (EmbeddedDelta.h); DeltaErrorText says what the console
// shows for a failure.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "patching/apply/DeltaError.h"

namespace orv {

// On failure newBytes is empty.
DeltaResult ApplyDeltaInMemory(const uint8_t* oldBytes, size_t oldSize, const uint8_t* patchBytes,
                               size_t patchSize, std::vector<uint8_t>& newBytes);

// How many threads decode the large streams of a patch (the diff and extra streams, whose
// bzip2 blocks can be decoded apart). 0, the default: every core for new files of 4 MB and
// more, one below that; 1 decodes each stream plainly on the applying thread; more: that many,
// whatever the size.
void SetDeltaDecodeThreads(int threads);

// Frees the decoding memory the applier keeps for the calling thread. A thread that applied
// deltas calls it before it ends (and before it says it is done, since the process may then end).
void ReleaseDeltaThreadState();

}  // namespace orv
