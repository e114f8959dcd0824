#include "patching/write/SuffixSearch.h"

#include <gtest/gtest.h>

#include <algorithm>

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

// Short texts are searched without the table of two-byte prefixes and long ones with it: both
// must find the longest match, the last bytes of the text (a one-byte suffix) included.
TEST(SuffixSearch, FindsTheLongestMatchInShortAndLongTexts) {
    for (const size_t size : {size_t{3000}, size_t{400000}}) {
        const std::vector<uint8_t> old = Random(size, 21);
        SuffixSearch search;
        ASSERT_TRUE(search.Build(old, {{0, static_cast<int64_t>(size)}}));
        for (const size_t at :
             {size_t{0}, size / 3, size / 2 + 7, size - 40, size - 13, size - 2, size - 1}) {
            std::vector<uint8_t> target(old.begin() + static_cast<std::ptrdiff_t>(at), old.end());
            target.resize(std::min<size_t>(target.size(), 30));
            target.push_back(static_cast<uint8_t>(target.back() + 1));  // ends the match here
            int64_t longest = 0;
            for (size_t from = 0; from < size; ++from) {
                size_t length = 0;
                while (from + length < size && length < target.size() && old[from + length] == target[length])
                    ++length;
                longest = std::max(longest, static_cast<int64_t>(length));
            }
            int64_t oldPos = -1;
            const int64_t found =
                search.LongestMatch(target.data(), static_cast<int64_t>(target.size()), 0, oldPos);
            EXPECT_EQ(found, longest) << size << " " << at;
            ASSERT_GE(oldPos, 0);
            EXPECT_TRUE(std::equal(target.begin(), target.begin() + found,
                                   old.begin() + static_cast<std::ptrdiff_t>(oldPos)))
                << size << " " << at;
        }
    }
}

}  // namespace
}  // namespace orv
