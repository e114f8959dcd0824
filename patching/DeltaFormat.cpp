/*
 * Reads and writes the magic, the header and the patch integers of a delta. The writing side lays
 * out 63 bits of magnitude while DecodePatchInt takes back only 32, so a number survives the round
 * trip only when it fits an int32.
 */
#include "patching/DeltaFormat.h"

#include <cstring>

#include "base/ByteOrder.h"
#include "platform/FileSystem.h"

namespace orv {

DeltaStreamCount StreamsOfMagic(const uint8_t* header) {
    if (std::memcmp(header, kThreeStreamDeltaMagic, kDeltaMagicSize) == 0) return DeltaStreamCount::Three;
    if (std::memcmp(header, "BSDIFF30", kDeltaMagicSize) == 0 || std::memcmp(header, "QSUFDIFF", kDeltaMagicSize) == 0)
        return DeltaStreamCount::Two;
    return DeltaStreamCount::Unknown;
}

int32_t DecodePatchInt(const uint8_t* bytes) {
    // The low four bytes hold the whole magnitude a 32-bit field can take; the sign is the top bit.
    uint32_t magnitude = ReadLe32(bytes);
    // Bytes 05 00 00 00 00 00 00 80 give magnitude 5, then 0xFFFFFFFB, which is -5 as int32.
    if ((bytes[7] & 0x80) != 0) magnitude = 0u - magnitude;
    return static_cast<int32_t>(magnitude);
}

int64_t ReadDeltaNewSize(std::FILE* package, int32_t offset, int32_t size) {
    uint8_t header[kDeltaHeaderSize];
    // The size test comes first, so that bytes behind a too short patch are not taken for its
    // header.
    if (size < static_cast<int32_t>(kDeltaHeaderSize) || !SeekFileTo(package, offset) ||
        std::fread(header, 1, sizeof header, package) != sizeof header)
        return -1;
    return DecodePatchInt(header + kDeltaNewSizeAt);
}

void PutPatchInt(int64_t value, std::vector<uint8_t>& out) {
    // Negating in unsigned form also works for the lowest int64, which has no positive
    // counterpart.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    for (size_t i = 0; i < kPatchIntSize; ++i) {
        uint8_t byte = static_cast<uint8_t>(magnitude >> (8 * i));
        if (i == kPatchIntSize - 1 && value < 0) byte |= 0x80;
        out.push_back(byte);
    }
}

void PutThreeStreamHeader(int64_t controlLength, int64_t diffLength, int64_t newSize, std::vector<uint8_t>& out) {
    out.insert(out.end(), kThreeStreamDeltaMagic, kThreeStreamDeltaMagic + kDeltaMagicSize);
    PutPatchInt(controlLength, out);
    PutPatchInt(diffLength, out);
    PutPatchInt(newSize, out);
}

}  // namespace orv
