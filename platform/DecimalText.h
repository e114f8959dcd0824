#pragma once
// Decimal texts as the C run-time's atoi reads them. Package offsets and patch sizes travel
// as such texts (the offset slot of the executable, the arguments of the delta applier).

#include <cstdint>

namespace orv {

// Skips leading white space, takes an optional sign, then decimal digits up to the first other
// character. No digits gives 0. A value outside 32 bits is clamped to INT32_MIN or INT32_MAX,
// as the run-time's atoi does on the target platform.
int32_t AtoiInt32(const char* text);

}  // namespace orv
