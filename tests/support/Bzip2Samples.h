#pragma once
// A bzip2 stream of many blocks and the content it packs, for the tests of the block finder
// and of the parallel decode.

#include <cstdint>
#include <vector>

namespace orv::test {

// Level 1 makes a block of every 100,000 bytes, so a small input gives many blocks, and random
// input puts their boundaries at every bit offset.
std::vector<uint8_t> CompressInBlocks(const std::vector<uint8_t>& plain);

// Some runs of one byte (which the format shortens before the blocks are made), the rest random.
std::vector<uint8_t> SampleContent();

}  // namespace orv::test
