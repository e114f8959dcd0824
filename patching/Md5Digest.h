#pragma once
// A raw MD5 digest: the 16 bytes that package entries store and that file checks compare.

#include <array>
#include <cstdint>

namespace orv {

using Md5Digest = std::array<uint8_t, 16>;

}  // namespace orv
