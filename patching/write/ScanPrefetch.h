#pragma once
// How far ahead of the place it is at a scan of the new file fetches its filter's words into the
// cache. Both scans (the block matches' and the suffix search's) walk the new file place by place
// and look each up in a filter larger than the processor's nearest caches: fetched this far
// ahead, most words have arrived when their place is reached.

#include <cstdint>

namespace orv {

constexpr int64_t kScanPrefetchAhead = 16;

}  // namespace orv
