/*
 * Checks the two renderings of a build's result, JSON and a plain-text table, against one
 * hand-made BuildResult. Facts makes an entry, Sample gathers the entries into a result, and the
 * two summary tests look for expected fragments in the rendered text, so the order of those
 * fragments goes unchecked. String escaping has its own test.
 */
#include "tools/PatchSummary.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(JsonString, EscapesWhatJsonRequires) {
    struct Case {
        std::string text;
        std::string json;
    } cases[] = {
        {"plain", "\"plain\""},
        {"tga\\a \"b\"", "\"tga\\\\a \\\"b\\\"\""},
        {"line\nbreak\r\t", "\"line\\nbreak\\r\\t\""},
        {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
        {"地图", "\"地图\""},  // UTF-8 passes as it is
    };
    for (const Case& c : cases)
        EXPECT_EQ(JsonString(c.text), c.json) << c.text;
}

// A size of -1 means there is none to show: null in the JSON, a dash in the table.
EntryFacts Facts(int32_t method, const std::string& name, int64_t oldSize, int64_t newSize,
                 int32_t payloadSize) {
    EntryFacts facts;
    facts.entry.method = method;
    SetFieldText(facts.entry.name, name);
    facts.entry.payloadSize = payloadSize;
    // The fill bytes differ so that swapped sums would show: 0x11 prints as 32 ones, 0xAB as "ab"
    // 16 times. A Same entry gets them too, yet its sums must come out as null.
    facts.entry.oldMd5.fill(0x11);
    facts.entry.newMd5.fill(0xAB);
    facts.oldSize = oldSize;
    facts.newSize = newSize;
    return facts;
}

BuildResult Sample() {
    BuildResult result;
    result.patcherPath = "/out/Orvanta_1.0_1.1.run";
    result.from = "1.0";
    result.to = "1.1";
    result.stubSize = 1000;
    // The table shows this in units of 1024 bytes: 5000 / 1024 = 4.88, printed as 4.9 KB.
    result.patcherSize = 5000;
    result.entries.push_back(Facts(Same, "same.txt", 3, 3, 0));
    // The name goes in as GBK bytes and must come out as UTF-8 in both outputs.
    result.entries.push_back(Facts(Diff, "\xB5\xD8\xCD\xBC\\a.txt", 10, 12, 40));  // 地图\a.txt in GBK
    result.entries.push_back(Facts(Delete, "old.txt", 7, -1, 0));
    EntryFacts dat = Facts(Dat, "data.dat", 900, 950, 300);
    // Names count the members already there, m0 to m3, so the first Add is m2.
    for (int32_t method : {Same, Diff, Add, Add}) {
        DatSubEntry member{};
        member.method = method;
        SetFieldText(member.record.name, "tga\\m" + std::to_string(dat.members.size()) + ".tga");
        member.record.size = 100;
        // The three deltas of 50 must stay out of the totals, where the payload is 0 + 40 + 0 +
        // 300 + 0 = 340.
        member.deltaSize = method == Same ? 0 : 50;
        dat.members.push_back(member);
    }
    result.entries.push_back(dat);
    // Both outputs must show this entry as expanding data.dat, yet the totals still count it as an
    // Add.
    result.entries.push_back(Facts(Add, "_cmd_expand_data_.dat", -1, -1, 0));
    return result;
}

TEST(PatchSummaryJson, ListsEveryEntryWithItsFactsAndTheTotals) {
    const std::string json = PatchSummaryJson(Sample());
    const std::string hex11(32, '1');
    const std::string hexAB = [] {
        std::string hex;
        for (int i = 0; i < 16; ++i)
            hex += "ab";
        return hex;
    }();
    // The list type can be deduced only if all elements have the same type, hence std::string
    // around the plain literals.
    for (const std::string& expected : {
             std::string("\"patcher\": \"Orvanta_1.0_1.1.run\""),
             std::string("{\"method\": \"Same\", \"name\": \"same.txt\", \"oldSize\": 3, \"newSize\": 3, "
                         "\"payloadSize\": 0, \"oldMd5\": null, \"newMd5\": null}"),
             "{\"method\": \"Diff\", \"name\": \"地图\\\\a.txt\", \"oldSize\": 10, \"newSize\": 12, "
             "\"payloadSize\": 40, "
             "\"oldMd5\": \"" +
                 hex11 + "\", \"newMd5\": \"" + hexAB + "\"}",
             std::string("\"name\": \"old.txt\", \"oldSize\": 7, \"newSize\": null"),
             std::string(
                 "{\"method\": \"Add\", \"name\": \"tga\\\\m2.tga\", \"size\": 100, \"payloadSize\": 50}"),
             std::string("\"name\": \"_cmd_expand_data_.dat\", \"expands\": \"data.dat\""),
             std::string(
                 "\"totals\": {\"entries\": 5, \"payloadSize\": 340, \"byMethod\": {\"Same\": 1, \"Diff\": "
                 "1, "
                 "\"Replace\": 0, \"Add\": 1, \"Delete\": 1, \"Dat\": 1}, \"membersByMethod\": {\"Same\": 1, "
                 "\"Diff\": 1, \"Replace\": 0, \"Add\": 2, \"Delete\": 0, \"Dat\": 0}}"),
         })
        EXPECT_NE(json.find(expected), std::string::npos) << expected << "\nin\n" << json;
}

TEST(ChangeTable, ShowsWhatChangesAndTheTotals) {
    const std::string table = ChangeTable(Sample());
    EXPECT_EQ(table.find("same.txt"), std::string::npos) << table;  // kept files are not changes
    for (const char* expected : {
             "method      payload   old size   new size  name\n",
             "Diff           40 B       10 B       12 B  地图\\a.txt\n",
             "Delete          0 B        7 B          -  old.txt\n",
             "Dat           300 B      900 B      950 B  data.dat (members: 1 patched, 2 replaced or added, "
             "1 kept)\n",
             "Expand          0 B          -          -  data.dat\n",
             "5 entries: 1 Same 1 Diff 1 Add 1 Delete 1 Dat; payload 340 B, patcher 4.9 KB\n",
         })
        EXPECT_NE(table.find(expected), std::string::npos) << expected << "\nin\n" << table;
}

}  // namespace
}  // namespace orv
