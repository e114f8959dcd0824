#include "patching/write/SuffixSearch.h"

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace orv {
namespace {

constexpr auto Random = test::SkewedRandomBytes;

TEST(SuffixSearch, ItsFilterRulesOutOnlyWhatCannotMatch) {
    const std::vector<uint8_t> old = Random(300000, 12);
    const std::vector<OldPiece> pieces = {{1000, 50000}, {120000, 120040}, {200000, 300000}};
    SuffixSearch search;
    ASSERT_TRUE(search.Build(old, pieces));
    constexpr int64_t kLength = SuffixSearch::kFilterLength;
    // Every place a match may start, the last ones of a piece too, whose bytes run on past it.
    for (const OldPiece& piece : pieces)
        for (int64_t at = piece.begin; at < piece.end && at + kLength <= 300000; ++at)
            ASSERT_TRUE(search.MayMatch(old.data() + at)) << at;
    int64_t oldPos = 0;
    EXPECT_EQ(search.LongestMatch(old.data() + 120030, 100, 0, oldPos), 100);
    EXPECT_EQ(oldPos, 120030);
    // Bytes of the old file outside the pieces, and unrelated bytes: nearly all ruled out.
    const std::vector<uint8_t> unrelated = Random(100000, 13);
    int64_t passed = 0;
    for (int64_t at = 0; at + kLength <= 100000; ++at)
        passed += (search.MayMatch(old.data() + 60000 + at) ? 1 : 0) +
                  (search.MayMatch(unrelated.data() + at) ? 1 : 0);
    EXPECT_LT(passed, 2 * 100000 / 3);
}

}  // namespace
}  // namespace orv
