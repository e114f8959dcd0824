#include "patching/write/NearbyOffset.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace orv {
namespace {

TEST(NearbyOffset, MovesABlockToANearbyOffsetOnlyWhereThatSavesManyDifferingBytes) {
    // Old: evenly random bytes, so that two offsets agree by chance in a few bytes only. New: the
    // same, but the block of 512 bytes at 1000 holds old's bytes from 1000 + shift on, with every
    // changedEvery-th of them changed.
    std::mt19937 random(31);
    std::vector<uint8_t> base(4000);
    for (uint8_t& byte : base)
        byte = static_cast<uint8_t>(random());
    struct Case {
        const char* what;
        int64_t shift;         // where the block's bytes come from, relative to their place
        int64_t changedEvery;  // 0: none changed
        int64_t expected;
    } cases[] = {
        {"the held offset agrees with all but a few bytes", 0, 40, 0},
        {"the bytes moved by 40 within reach", 40, 0, 40},
        {"moved by 40 with a few changes", 40, 50, 40},
        {"moved backwards by 256, the farthest reached", -256, 0, -256},
        {"moved by 257, out of reach", 257, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> newContent = base;
        for (int64_t i = 0; i < 512; ++i)
            newContent[1000 + i] = base[1000 + i + c.shift];
        if (c.changedEvery > 0)
            for (int64_t i = 0; i < 512; i += c.changedEvery)
                newContent[1000 + i] ^= 0x55;
        EXPECT_EQ(NearbyOffset(base, newContent, 1000, 512, 0), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace orv
