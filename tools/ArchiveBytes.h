#pragma once
// A whole resource archive in memory, laid out as the patcher's rebuild writes one: the masked
// head, then the members' bytes in order. For the sample trees of the demonstration and of the
// fuzz seeds.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orv {

// Member names in the internal form.
std::vector<uint8_t> BuildArchiveBytes(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& members);

}  // namespace orv
