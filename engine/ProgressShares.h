#pragma once
// How far the notices of each entry move the progress bar, whose range is the sum of every
// entry's payloadSize (taken as a signed 32-bit sum): an entry's share is the payloadSize of the
// first entry of its name in the table, so that a later entry of a name that occurs before moves
// it by that first entry's share.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "package/PackageRecords.h"

namespace orv {

class ProgressShares {
  public:
    ProgressShares(const PatchEntry* entries, int32_t count);
    // The share of the entries called name; 0 for a name the table does not hold.
    int32_t Of(const std::string& name) const;

  private:
    std::unordered_map<std::string, int32_t> byName_;
};

}  // namespace orv
