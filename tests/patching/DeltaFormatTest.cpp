#include "patching/DeltaFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace orv {
namespace {

TEST(DecodePatchInt, ReadsSignAndLowFourMagnitudeBytes) {
    struct Case {
        std::vector<uint8_t> bytes;
        int32_t value;
    } cases[] = {
        {{0, 0, 0, 0, 1, 0, 0, 0}, 0},  // bytes 4 to 6 are not part of the value
        {{5, 0, 0, 0, 0, 0, 0, 0x80}, -5},
        {{0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0}, 0x12345678},
        {{0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0x7F}, INT32_MAX},  // low bits of byte 7 are ignored
        {{0, 0, 0, 0x80, 0, 0, 0, 0}, INT32_MIN},              // a magnitude of 2^31 wraps
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodePatchInt(c.bytes.data()), c.value);
}

}  // namespace
}  // namespace orv
