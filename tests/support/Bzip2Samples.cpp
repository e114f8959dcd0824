/*
 * Makes bzip2 test input: a fixed-size content of random bytes with two long runs, and a packer
 * that uses the smallest block size.
 */
#include "tests/support/Bzip2Samples.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/TempDir.h"

namespace orv::test {

std::vector<uint8_t> CompressInBlocks(const std::vector<uint8_t>& plain) {
    // Room for input that does not shrink: 650,000 bytes get 664,000.
    std::vector<uint8_t> packed(plain.size() + plain.size() / 50 + 1000);
    unsigned packedSize = static_cast<unsigned>(packed.size());
    std::vector<uint8_t> input = plain;
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(packed.data()), &packedSize,
                                       reinterpret_cast<char*>(input.data()), static_cast<unsigned>(input.size()),
                                       1, 0, 0),
              BZ_OK);
    packed.resize(packedSize);
    return packed;
}

std::vector<uint8_t> SampleContent() {
    std::vector<uint8_t> plain = RandomBytes(650000, 11);
    // bzip2 stores a run of up to 255 equal bytes as five, so these 40,000 take about 785 and
    // their block covers far more than 100,000 plain bytes.
    std::memset(plain.data() + 1000, 'a', 40000);
    std::memset(plain.data() + 300000, 0, 5000);
    return plain;
}

}  // namespace orv::test
