/*
 * Compresses a sample into a bzip2 stream of several blocks, checks that each block is found, and
 * then feeds the finder inputs that are not exactly one complete stream.
 */
#include "patching/apply/Bzip2Blocks.h"

#include <gtest/gtest.h>

#include "tests/support/Bzip2Samples.h"

namespace orv {
namespace {

using test::CompressInBlocks;
using test::SampleContent;

TEST(Bzip2Blocks, FindsEveryBlockAndRefusesWhatIsNotOneWholeStream) {
    const std::vector<uint8_t> packed = CompressInBlocks(SampleContent());
    std::vector<Bzip2Block> blocks;
    ASSERT_TRUE(FindBzip2Blocks(packed.data(), packed.size(), blocks));
    EXPECT_EQ(blocks.size(), 7u);
    // The stream header is four bytes, so the first block starts at bit 32.
    EXPECT_EQ(blocks.front().startBit, 32u);

    std::vector<uint8_t> twoStreams = packed;
    twoStreams.insert(twoStreams.end(), packed.begin(), packed.end());
    std::vector<uint8_t> notBzip2 = packed;
    // Byte 2 is the h of the stream's opening letters BZh.
    notBzip2[2] = 'x';
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"bytes behind the end mark", [&] {
             std::vector<uint8_t> b = packed;
             b.push_back(0);
             return b;
         }()},
        {"the end mark cut off", std::vector<uint8_t>(packed.begin(), packed.end() - 6)},
        {"two streams back to back", twoStreams},
        {"no stream header", notBzip2},
    };
    // The vector still holds the blocks of the good stream, so only the return value is checked
    // here.
    for (const Case& c : cases)
        EXPECT_FALSE(FindBzip2Blocks(c.bytes.data(), c.bytes.size(), blocks)) << c.what;
}

}  // namespace
}  // namespace orv
