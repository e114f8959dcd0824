#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "patching/write/DeltaCover.h"

namespace orv {
namespace {

// The compares go byte, word and chunk at a time, and switch between them at set lengths: the
// first difference must be found wherever it falls, forwards and backwards, and the limit kept.
TEST(MatchLength, FindsTheFirstDifferenceWhereverItFalls) {
    constexpr int64_t kSize = 2000;
    std::vector<uint8_t> a(kSize);
    for (int64_t i = 0; i < kSize; ++i)
        a[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + i / 256);
    // At chunk edges counted from the front, and from the back (the last ones).
    for (const int64_t at : {0, 1, 7, 8, 9, 31, 32, 33, 39, 40, 255, 287, 288, 289, 544, 1000, 1710, 1711, 1712,
                             1966, 1967, 1968, 1999}) {
        std::vector<uint8_t> b = a;
        b[static_cast<size_t>(at)] ^= 0x10;
        EXPECT_EQ(MatchLength(a.data(), kSize, b.data(), kSize), at) << at;
        EXPECT_EQ(MatchLength(a.data(), at, b.data(), kSize), at) << at;  // the limit ends it there too
        EXPECT_EQ(MatchLength(a.data(), kSize, b.data(), at / 2), at / 2) << at;
        const int64_t fromEnd = kSize - 1 - at;  // equal bytes after the difference
        EXPECT_EQ(MatchLengthBefore(a.data() + kSize, b.data() + kSize, kSize), fromEnd) << at;
        EXPECT_EQ(MatchLengthBefore(a.data() + kSize, b.data() + kSize, fromEnd / 2), fromEnd / 2) << at;
    }
    EXPECT_EQ(MatchLength(a.data(), kSize, a.data(), kSize), kSize);
    EXPECT_EQ(MatchLengthBefore(a.data() + kSize, a.data() + kSize, kSize), kSize);
    EXPECT_EQ(MatchLengthBefore(a.data() + kSize, a.data() + kSize, 0), 0);
}

}  // namespace
}  // namespace orv
