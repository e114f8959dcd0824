#pragma once
// Hand-made delta patches for the cases a real bsdiff never writes: any magic, any control
// values, streams that end early or run on, header lengths that lie.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::test {

std::vector<uint8_t> Bzip2(const std::vector<uint8_t>& plain);

// 8 bytes: 63-bit magnitude little-endian, sign in the top bit, as bsdiff writers store it.
std::vector<uint8_t> EncodePatchInt(int64_t value);

struct HandPatch {
    std::string magic = "BSDIFF40";  // "BSDIFF30" and "QSUFDIFF" have no extra stream
    std::vector<int64_t> control;    // the tuples, flattened
    std::vector<uint8_t> diff;
    std::vector<uint8_t> extra;
    int64_t newSize = 0;
    std::optional<int64_t> controlLength;  // header lengths, by default the compressed sizes
    std::optional<int64_t> diffLength;
};

std::vector<uint8_t> BuildHandPatch(const HandPatch& patch);

// A BSDIFF40 patch that turns the empty file into content: the replace patch of a package.
std::vector<uint8_t> BuildReplacePatch(const std::vector<uint8_t>& content);

// A real BSDIFF40 patch from oldContent to newContent, made by Debian's bsdiff. On POSIX it
// runs bsdiff, and also keeps the patch in $ORVANTA_DELTA_FIXTURES when that is set; the Windows
// tests, which have no bsdiff, take the patch from there (see DeltaFixturePath).
std::vector<uint8_t> MakeBsdiffPatch(const std::vector<uint8_t>& oldContent,
                                     const std::vector<uint8_t>& newContent);

// The fixture file of a patch: the hexadecimal MD5 of both contents, so that the same inputs
// find the same file on both hosts. Empty when ORVANTA_DELTA_FIXTURES is not set.
std::string DeltaFixturePath(const std::vector<uint8_t>& oldContent, const std::vector<uint8_t>& newContent);

}  // namespace orv::test
