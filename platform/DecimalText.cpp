/*
 * Gathers the digits in 64 bits and clamps at each step, so a text of any length cannot overflow.
 */
#include "platform/DecimalText.h"

namespace orv {

int32_t AtoiInt32(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t magnitude = 0;
    // 2147483648 for a negative number, 2147483647 otherwise.
    const int64_t limit = negative ? -int64_t{INT32_MIN} : int64_t{INT32_MAX};
    for (; *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > limit) magnitude = limit;  // clamp, and keep the product small
    }
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace orv
