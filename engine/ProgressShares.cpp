#include "engine/ProgressShares.h"

namespace orv {

ProgressShares::ProgressShares(const PatchEntry* entries, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        byName_.emplace(FieldText(entries[i].name),
                        entries[i].payloadSize);  // a later entry of a name is not counted
}

int32_t ProgressShares::Of(const std::string& name) const {
    const auto found = byName_.find(name);
    return found == byName_.end() ? 0 : found->second;
}

}  // namespace orv
