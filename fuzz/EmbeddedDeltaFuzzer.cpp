// A delta patch as the package or an archive entry carries it. The input is the container:
// two bytes (little-endian) give the length of an old file that follows them, and the rest of
// the input is the patch, applied to that old file (or, when the length is 0, to the empty
// image that replaced and added files start from).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzScratch.h"
#include "patching/apply/EmbeddedDelta.h"
#include "platform/FileSystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orv;
    if (size < 2) return 0;
    const size_t oldSize = std::min<size_t>(data[0] | (data[1] << 8), size - 2);
    fuzz::ClearScratchDir();
    const std::string container = fuzz::WriteScratchFile("container", data, size);
    const std::string oldPath =
        oldSize == 0 ? std::string() : fuzz::WriteScratchFile("old", data + 2, oldSize);
    const size_t patchOffset = 2 + oldSize;
    const std::string newPath = fuzz::ScratchDir() + "new";
    EmbeddedDeltaJob delta;
    delta.oldPath = oldPath;
    delta.newPath = newPath;
    delta.container = container;
    delta.offset = static_cast<int32_t>(patchOffset);
    delta.size = static_cast<int32_t>(size - patchOffset);
    const DeltaResult result = ApplyEmbeddedDelta(delta);
    // A patch that fails must leave no new file behind; one that succeeds must have written it.
    if (result.ok() != PathExists(newPath)) __builtin_trap();
    return 0;
}
