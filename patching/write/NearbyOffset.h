#pragma once
// A match that the writer follows for as long as its offset holds may run on over a stretch
// where a slightly different offset agrees with far more of the bytes: a table of records after
// one record was inserted (each record then meets its old neighbour, whose fields are mostly
// alike), code after an inserted instruction, data whose pointers all moved a little. Under the
// held offset every differing byte goes to the diff stream as noise that compresses badly; under
// the better one most of them are zero. So such a stretch is weighed block by block against the
// offsets near its own.

#include <cstdint>
#include <span>

namespace orv {

// A block is weighed when at least kNearbyMinDiffering of its bytes differ under the match's
// offset, and an offset within kNearbyReach of it takes the block only when it agrees with at
// least kNearbyGain more bytes: each change of offset costs a control entry.
constexpr int64_t kNearbyBlock = 512;
constexpr int64_t kNearbyReach = 256;
constexpr int64_t kNearbyMinDiffering = 16;
constexpr int64_t kNearbyGain = 16;

// How many of the eight bytes of x are zero.
int ZeroBytes(uint64_t x);

// How many of the length bytes at a and at b are equal.
int64_t EqualBytes(const uint8_t* a, const uint8_t* b, int64_t length);

// The offset (old position minus new position) under which new bytes [at, at + length) go to the
// diff stream: offset itself, unless many of them differ under it and an offset within
// kNearbyReach agrees with at least kNearbyGain more (the nearest of the best, the lower on a tie
// of distance). The bytes must lie inside the old file under offset.
int64_t NearbyOffset(std::span<const uint8_t> oldData, std::span<const uint8_t> newData, int64_t at,
                     int64_t length, int64_t offset);

}  // namespace orv
