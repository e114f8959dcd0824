#pragma once
// What the delta writer's searches find: a run of the new file that equals a run of the old one,
// or agrees with most of it.

#include <cstdint>
#include <vector>

namespace orv {

struct DeltaCover {
    int64_t newPos = 0;
    int64_t oldPos = 0;
    int64_t length = 0;

    int64_t newEnd() const { return newPos + length; }
    int64_t oldEnd() const { return oldPos + length; }
    // Old position minus new position: covers with the same offset continue one another.
    int64_t offset() const { return oldPos - newPos; }
};

// How many leading bytes a and b share; many at a time while they can.
int64_t MatchLength(const uint8_t* a, int64_t aSize, const uint8_t* b, int64_t bSize);
// How many of the limit bytes just before aEnd and bEnd agree, counted backwards from there.
int64_t MatchLengthBefore(const uint8_t* aEnd, const uint8_t* bEnd, int64_t limit);

}  // namespace orv
