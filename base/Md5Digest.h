#pragma once
// A raw MD5 digest: the 16 bytes that package entries store and that file checks compare.

#include <array>
#include <cstdint>
#include <string>

namespace orv {

using Md5Digest = std::array<uint8_t, 16>;

// 0 when equal; otherwise -1 or +1 by the first differing byte, compared unsigned.
int CompareDigests(const Md5Digest& a, const Md5Digest& b);

// 32 lower-case hexadecimal digits; the empty text for no digest.
std::string DigestToHex(const Md5Digest* digest);

}  // namespace orv
