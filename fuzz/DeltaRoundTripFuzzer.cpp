// The delta writer and the applier together: whatever two files the writer is given, its delta
// applied to the first must give the second, byte for byte. The input is the pair: its first
// four bytes (little-endian) choose where the rest splits into the old file and the new one
// (their value modulo the rest's length plus one, so that every split is as likely), and each
// file is cut to 64 KiB so that a run tries many pairs a second.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "patching/apply/EmbeddedDelta.h"
#include "patching/write/DeltaWriter.h"

namespace {

constexpr size_t kFileLimit = size_t{64} << 10;

[[noreturn]] void Fail(const char* what, const std::string& messages) {
    std::fprintf(stderr, "round trip: %s\n%s", what, messages.c_str());
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint32_t split =
        uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24;
    const uint8_t* rest = data + 4;
    const size_t restSize = size - 4;
    const size_t oldSize = split % (restSize + 1);
    const std::span<const uint8_t> oldFile(rest, std::min(oldSize, kFileLimit));
    const std::span<const uint8_t> newFile(rest + oldSize, std::min(restSize - oldSize, kFileLimit));

    // One thread: a new file is searched in parts of megabytes, far larger than these files.
    std::vector<uint8_t> patch;
    if (!orv::MakeDelta(oldFile, newFile, patch, 1)) Fail("the writer failed", "");
    std::vector<uint8_t> rebuilt;
    const orv::DeltaResult result =
        orv::ApplyDeltaInMemory(oldFile.data(), oldFile.size(), patch.data(), patch.size(), rebuilt);
    if (!result.ok()) Fail("the applier refused the writer's delta", orv::DeltaErrorText(result));
    if (!std::equal(rebuilt.begin(), rebuilt.end(), newFile.begin(), newFile.end()))
        Fail("the delta applied gives other bytes than the new file", "");
    return 0;
}
