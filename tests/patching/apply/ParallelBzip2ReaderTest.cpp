#include "patching/apply/ParallelBzip2Reader.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "tests/support/Bzip2Samples.h"
#include "tests/support/TempDir.h"

namespace orv {
namespace {

using test::CompressInBlocks;
using test::SampleContent;

struct ReadResult {
    std::vector<uint8_t> bytes;
    bool failed = false;
};

// Reads in pieces of odd sizes until the end or a failure.
ReadResult ReadAll(DecodedStream& stream) {
    ReadResult result;
    std::vector<uint8_t> piece(77777);
    while (true) {
        const int32_t got = stream.Read(piece.data(), static_cast<int32_t>(piece.size()));
        if (got < 0) {
            result.failed = true;
            return result;
        }
        result.bytes.insert(result.bytes.end(), piece.begin(), piece.begin() + got);
        if (got < static_cast<int32_t>(piece.size())) return result;
    }
}

ReadResult ReadPlainly(const std::vector<uint8_t>& packed) {
    Bzip2Reader plain;
    EXPECT_EQ(plain.Open(packed.data(), packed.size(), nullptr), BZ_OK);
    return ReadAll(plain);
}

TEST(ParallelBzip2Reader, DeliversWhatThePlainDecodeDelivers) {
    const std::vector<uint8_t> plainBytes = SampleContent();
    const std::vector<uint8_t> packed = CompressInBlocks(plainBytes);
    for (int threads : {1, 2, 3}) {
        Bzip2Reader sequential;
        ASSERT_EQ(sequential.Open(packed.data(), packed.size(), nullptr), BZ_OK);
        ParallelBzip2Reader reader(packed.data(), packed.size(), sequential, threads);
        EXPECT_EQ(reader.parallel(), threads >= 2) << threads;
        const ReadResult result = ReadAll(reader);
        EXPECT_FALSE(result.failed) << threads;
        EXPECT_TRUE(result.bytes == plainBytes) << threads;
        EXPECT_EQ(reader.parallel(), threads >= 2) << threads << ": no block needed the plain decode";
        uint8_t more;
        EXPECT_EQ(reader.Read(&more, 1), 0) << threads << ": the end stays the end";
    }
}

// The decodes of two blocks overlap in time: the first block's decode is held until the second's
// has begun. A reader that decoded one block after the other would keep it waiting for good.
TEST(ParallelBzip2Reader, DecodesTwoBlocksAtOnce) {
    const std::vector<uint8_t> plainBytes = SampleContent();
    const std::vector<uint8_t> packed = CompressInBlocks(plainBytes);
    std::mutex mutex;
    std::condition_variable secondStarted;
    bool started = false;
    bool overlapped = false;
    const auto watcher = [&](size_t block) {
        std::unique_lock<std::mutex> lock(mutex);
        if (block == 0) {
            overlapped = secondStarted.wait_for(lock, std::chrono::seconds(30), [&] { return started; });
        } else {
            started = true;
            secondStarted.notify_all();
        }
    };
    Bzip2Reader sequential;
    ASSERT_EQ(sequential.Open(packed.data(), packed.size(), nullptr), BZ_OK);
    ParallelBzip2Reader reader(packed.data(), packed.size(), sequential, 2, watcher);
    const ReadResult result = ReadAll(reader);
    EXPECT_TRUE(result.bytes == plainBytes);
    EXPECT_TRUE(overlapped) << "the first block's decode ended before any other began";
}

// Blocks of nearly all zeros, each decoding to more than the bytes that may wait for the reader:
// the block being read always goes on, and those ahead wait for room, whatever the sizes read.
TEST(ParallelBzip2Reader, BlocksLargerThanTheWaitingRoomComeThroughWhole) {
    std::vector<uint8_t> plainBytes(40 << 20);
    const std::vector<uint8_t> sprinkled = test::RandomBytes(plainBytes.size() / 4096, 51);
    for (size_t i = 0; i < sprinkled.size(); ++i)
        plainBytes[i * 4096 + sprinkled[i] % 4096] = sprinkled[i];
    const std::vector<uint8_t> packed = CompressInBlocks(plainBytes);
    std::vector<Bzip2Block> blocks;
    ASSERT_TRUE(FindBzip2Blocks(packed.data(), packed.size(), blocks));
    ASSERT_GE(blocks.size(), 4u) << "blocks of several megabytes each";
    for (int threads : {2, 3}) {
        Bzip2Reader sequential;
        ASSERT_EQ(sequential.Open(packed.data(), packed.size(), nullptr), BZ_OK);
        ParallelBzip2Reader reader(packed.data(), packed.size(), sequential, threads);
        const ReadResult result = ReadAll(reader);
        EXPECT_FALSE(result.failed) << threads;
        EXPECT_TRUE(result.bytes == plainBytes) << threads;
        EXPECT_TRUE(reader.parallel()) << threads;
    }
}

TEST(ParallelBzip2Reader, DamagedStreamsGiveExactlyThePlainDecodesBytesAndFailure) {
    const std::vector<uint8_t> packed = CompressInBlocks(SampleContent());
    std::vector<Bzip2Block> blocks;
    ASSERT_TRUE(FindBzip2Blocks(packed.data(), packed.size(), blocks));
    const size_t insideBlock4 = static_cast<size_t>((blocks[4].startBit + blocks[4].endBit) / 16);

    std::vector<uint8_t> falseMagic = packed;  // the block magic where compressed data should be
    const uint8_t magic[] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
    std::memcpy(falseMagic.data() + insideBlock4, magic, sizeof magic);
    std::vector<uint8_t> flippedBit = packed;  // the block CRCs still add up; block 4's does not
    flippedBit[insideBlock4] ^= 0x10;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool failed;
        bool split;  // whether the blocks found add up, so that the pieces are decoded at all
    } cases[] = {
        {"a false block magic", falseMagic, true, false},
        {"a flipped bit in a block", flippedBit, true, true},
        {"a stream cut short", std::vector<uint8_t>(packed.begin(), packed.begin() + insideBlock4), true, false},
        {"the whole stream", packed, false, true},
    };
    for (const Case& c : cases) {
        const ReadResult plain = ReadPlainly(c.bytes);
        EXPECT_EQ(plain.failed, c.failed) << c.what;
        Bzip2Reader sequential;
        ASSERT_EQ(sequential.Open(c.bytes.data(), c.bytes.size(), nullptr), BZ_OK);
        ParallelBzip2Reader reader(c.bytes.data(), c.bytes.size(), sequential, 2);
        EXPECT_EQ(reader.parallel(), c.split) << c.what;
        const ReadResult parallel = ReadAll(reader);
        EXPECT_EQ(reader.parallel(), !c.failed) << c.what << ": a failed piece hands over to the plain decode";
        EXPECT_EQ(parallel.failed, plain.failed) << c.what;
        EXPECT_EQ(parallel.bytes.size(), plain.bytes.size()) << c.what;
        EXPECT_TRUE(parallel.bytes == plain.bytes) << c.what;
    }
}

}  // namespace
}  // namespace orv
