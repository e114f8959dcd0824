#include "patching/apply/DigestBeside.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "tests/support/PackageWriter.h"

namespace orv {
namespace {

// Pieces of every size, more of them than may wait at once, empty ones among them: the digest is
// the digest of the whole, in the order the pieces came.
TEST(DigestBeside, GivesTheDigestOfEveryPieceInOrder) {
    std::vector<uint8_t> whole;
    DigestBeside digest;
    for (size_t k = 0; k < 40; ++k) {
        std::vector<uint8_t> piece(k % 7 == 0 ? 0 : k * 1000 + 13);
        for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<uint8_t>(i * 31 + k);
        digest.Add(piece.data(), piece.size());
        whole.insert(whole.end(), piece.begin(), piece.end());
    }
    const std::optional<Md5Digest> taken = digest.Finish();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(*taken, test::Md5Of(whole));
    EXPECT_FALSE(digest.Finish().has_value());  // a digest is given once

    DigestBeside nothing;
    EXPECT_EQ(nothing.Finish(), test::Md5Of({}));
}

}  // namespace
}  // namespace orv
