/*
 * Pins down how AtoiInt32 reads a leading number: blanks and one sign may precede it, and the
 * first non-digit ends it.
 */
#include "platform/DecimalText.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(AtoiInt32, ReadsDecimalTextAsTheRunTimeDoes) {
    struct Case {
        const char* text;
        // Out-of-range text clamps instead of wrapping: 2147483648 gives INT32_MAX. A sign apart
        // from its digits gives 0.
        int32_t expected;
    } cases[] = {
        {"1234", 1234},
        {"  \t+42x", 42},
        {"-17", -17},
        {"", 0},
        {"abc", 0},
        {"- 5", 0},
        {"0012", 12},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-99999999999", INT32_MIN},
        {"12 34", 12},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AtoiInt32(c.text), c.expected) << '"' << c.text << '"';
}

}  // namespace
}  // namespace orv
