#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "patching/write/BlockMatches.h"
#include "patching/write/DeltaCover.h"
#include "tests/support/TempDir.h"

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
    for (const int64_t at : {0,   1,   7,   8,    9,    31,   32,   33,   39,   40,   255, 287,
                             288, 289, 544, 1000, 1710, 1711, 1712, 1966, 1967, 1968, 1999}) {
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

// A stretch in which every eighth byte changed holds no whole block, so it is reached only from
// the match that follows it: the match takes it backwards, as it takes such stretches forwards,
// to within a window of the start of the file here (the window must fit), and never back into
// the match before it.
TEST(BlockMatches, AMatchTakesAMostlyEqualStretchBackwardsToTheMatchBefore) {
    const std::vector<uint8_t> old = test::SkewedRandomBytes(20000, 31);
    std::vector<uint8_t> edited = old;
    for (size_t i = 0; i < 1000; i += 8)
        edited[i] ^= 0x5A;
    const BlockIndex index(old);
    std::vector<DeltaCover> covers = FindBlockMatches(old, edited, index, 0, 20000);
    ASSERT_EQ(covers.size(), 1u);
    EXPECT_LT(covers[0].newPos, kHoldWindow);
    EXPECT_EQ(covers[0].offset(), 0);
    EXPECT_EQ(covers[0].newEnd(), 20000);

    // The same stretch after an inserted run of unrelated bytes, and a second copy of the
    // file's start after that: the first match ends at the insertion, and the second one goes
    // backwards only down to where the first one ends.
    std::vector<uint8_t> moved(old.begin(), old.begin() + 5000);
    const std::vector<uint8_t> unrelated = test::SkewedRandomBytes(40, 32);
    moved.insert(moved.end(), unrelated.begin(), unrelated.end());
    moved.insert(moved.end(), edited.begin(), edited.begin() + 5000);
    covers = FindBlockMatches(old, moved, BlockIndex(old), 0, static_cast<int64_t>(moved.size()));
    ASSERT_EQ(covers.size(), 2u);
    EXPECT_EQ(covers[0].newPos, 0);
    EXPECT_LE(covers[0].newEnd(), covers[1].newPos);
    EXPECT_LT(covers[1].newPos, 5040 + kHoldWindow);
    EXPECT_EQ(covers[1].newEnd(), static_cast<int64_t>(moved.size()));
    EXPECT_EQ(covers[1].offset(), -5040);
}

}  // namespace
}  // namespace orv
