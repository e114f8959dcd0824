#pragma once
// The three streams of a BSDIFF40 patch, made from its control entries and compressed with
// bzip2 a piece at a time, so that no stream is ever held whole (the diff stream is as long as
// the new file).

#include <cstdint>
#include <span>
#include <vector>

namespace orv {

// One control entry: diffLength bytes of new from newStart on, as diff bytes against old from
// oldStart on, then extraLength bytes as they are.
struct ControlEntry {
    int64_t newStart = 0, diffLength = 0, extraLength = 0;
    int64_t oldStart = 0;
};

// Each appends one whole bzip2 stream to packed. False when the library fails or memory runs
// out. The entries lay out the new file front to back.
bool CompressControl(const std::vector<ControlEntry>& entries, std::vector<uint8_t>& packed);
bool CompressDiff(std::span<const uint8_t> oldData, std::span<const uint8_t> newData,
                  const std::vector<ControlEntry>& entries, std::vector<uint8_t>& packed);
bool CompressExtra(std::span<const uint8_t> newData, const std::vector<ControlEntry>& entries,
                   std::vector<uint8_t>& packed);

enum class BoundedStream { Made, ReachedLimit, Failed };

// As CompressExtra, but gives up as soon as the stream reaches limit bytes: bzip2's output only
// grows as it is fed, so the stream would end at least that long. Made: the whole stream,
// shorter than limit, was appended.
BoundedStream CompressExtraBelow(std::span<const uint8_t> newData, const std::vector<ControlEntry>& entries,
                                 size_t limit, std::vector<uint8_t>& packed);

}  // namespace orv
