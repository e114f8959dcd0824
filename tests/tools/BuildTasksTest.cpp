#include "tools/BuildTasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "patching/write/DeltaWriter.h"
#include "tests/support/TempDir.h"

namespace orv {
namespace {

// Words of a small vocabulary in a random order. Two texts of the same vocabulary share many short
// pieces by chance: matches the diff takes at a cost, where the text alone compresses well.
std::vector<uint8_t> Words(size_t size, uint32_t seed) {
    std::mt19937 vocabularyRandom(1);
    std::vector<std::string> vocabulary(200);
    for (std::string& word : vocabulary)
        for (size_t n = 3 + vocabularyRandom() % 8; word.size() < n;)
            word += static_cast<char>('a' + vocabularyRandom() % 26);
    std::mt19937 random(seed);
    std::vector<uint8_t> text;
    while (text.size() < size) {
        const std::string& word = vocabulary[random() % vocabulary.size()];
        text.insert(text.end(), word.begin(), word.end());
        text.push_back(' ');
    }
    text.resize(size);
    return text;
}

// The build ships the smaller delta; a large file is still weighed both ways where its diff is a
// large part of it, and a large file whose diff is small keeps the diff.
TEST(SmallerDelta, ShipsTheDeltaFromTheEmptyFileWhereItIsSmaller) {
    std::vector<uint8_t> fewBytesChanged = test::RandomBytes(3 << 19, 2);
    fewBytesChanged[1 << 20] ^= 1;
    fewBytesChanged[5 << 18] ^= 1;
    const struct {
        const char* what;
        std::vector<uint8_t> oldContent, newContent;
        bool fromEmpty;
    } cases[] = {
        {"a small file given other text", Words(4096, 1), Words(4096, 2), true},
        {"a large file given other text", Words(3 << 19, 1), Words(3 << 19, 2), true},
        {"a large file with a few bytes changed", test::RandomBytes(3 << 19, 2), fewBytesChanged, false},
    };
    for (const auto& c : cases) {
        const std::span<const uint8_t> oldContent(c.oldContent);
        ChosenDelta chosen;
        ASSERT_TRUE(SmallerDelta(&oldContent, c.newContent, chosen)) << c.what;
        EXPECT_EQ(chosen.fromEmpty, c.fromEmpty) << c.what;
        std::vector<uint8_t> diff, fromEmpty;
        ASSERT_TRUE(MakeDelta(c.oldContent, c.newContent, diff)) << c.what;
        ASSERT_TRUE(MakeDelta({}, c.newContent, fromEmpty)) << c.what;
        EXPECT_EQ(chosen.payload, c.fromEmpty ? fromEmpty : diff) << c.what;
        EXPECT_LE(chosen.payload.size(), std::min(diff.size(), fromEmpty.size())) << c.what;
    }
}

}  // namespace
}  // namespace orv
