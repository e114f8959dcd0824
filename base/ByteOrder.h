#pragma once
// Every integer of the package and the archives is 32-bit little-endian, read byte for byte so
// that neither the host's byte order nor alignment matters.

#include <cstdint>

namespace orv {

inline uint32_t ReadLe32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

inline int32_t ReadLeInt32(const uint8_t* bytes) {
    return static_cast<int32_t>(ReadLe32(bytes));
}

inline void WriteLe32(uint32_t value, uint8_t* bytes) {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
    bytes[2] = static_cast<uint8_t>(value >> 16);
    bytes[3] = static_cast<uint8_t>(value >> 24);
}

inline void WriteLeInt32(int32_t value, uint8_t* bytes) {
    WriteLe32(static_cast<uint32_t>(value), bytes);
}

}  // namespace orv
