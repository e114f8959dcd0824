// How far each entry's notices move the progress bar.
#include "engine/ProgressShares.h"

#include <gtest/gtest.h>

#include <vector>

namespace orv {
namespace {

TEST(ProgressShares, GiveEachNameItsFirstEntrysPayloadSize) {
    const struct {
        const char* name;
        int32_t payloadSize;
    } table[] = {{"a.txt", 100}, {"b.txt", 40}, {"a.txt", 7}, {"zero.txt", 0}};
    std::vector<PatchEntry> entries;
    for (const auto& row : table) {
        PatchEntry entry{};
        SetFieldText(entry.name, row.name);
        entry.payloadSize = row.payloadSize;
        entries.push_back(entry);
    }
    const ProgressShares shares(entries.data(), static_cast<int32_t>(entries.size()));
    const struct {
        const char* name;
        int32_t share;
    } cases[] = {
        {"a.txt", 100},  // the same name again is never counted: both entries move the bar by 100
        {"b.txt", 40},  {"zero.txt", 0}, {"unknown.txt", 0},  // not in the table
        {"A.TXT", 0},                                         // names are compared byte for byte
    };
    for (const auto& c : cases)
        EXPECT_EQ(shares.Of(c.name), c.share) << c.name;
}

}  // namespace
}  // namespace orv
