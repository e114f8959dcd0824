/*
 * Turns lists of specs into package bytes, and those into a whole patcher file. The package and
 * Dat builders both take two passes over their specs: the records go out first as one table, then
 * the payloads or blocks follow in the same order. Sizes default to the real lengths, and a spec
 * may override them to make a table that does not match its bytes.
 */
#include "tests/support/PackageWriter.h"

#include <gtest/gtest.h>


#include "patching/apply/FileDigest.h"
#include "tools/StubSlot.h"

namespace orv::test {

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> BuildPackage(const std::vector<EntrySpec>& entries, std::optional<int32_t> entryCount) {
    std::vector<PatchEntry> table;
    for (const EntrySpec& wanted : entries) {
        PatchEntry entry{};
        entry.method = wanted.method;
        EXPECT_TRUE(SetFieldText(entry.name, wanted.name)) << wanted.name;
        entry.oldMd5 = wanted.oldMd5;
        entry.newMd5 = wanted.newMd5;
        // A given payloadSize goes into the table as it is, while the payload is still written
        // whole: 10 over a 4-byte payload promises 6 bytes that do not belong to it.
        entry.payloadSize = wanted.payloadSize.value_or(static_cast<int32_t>(wanted.payload.size()));
        table.push_back(entry);
    }
    std::vector<uint8_t> out = EncodePackageHead(table, entryCount.value_or(static_cast<int32_t>(entries.size())));
    for (const EntrySpec& wanted : entries)
        Append(out, wanted.payload);
    return out;
}

std::vector<uint8_t> BuildDatPayload(const std::vector<SubEntrySpec>& subEntries) {
    std::vector<DatSubEntry> records;
    for (const SubEntrySpec& wanted : subEntries) {
        DatSubEntry sub{};
        sub.method = wanted.method;
        sub.deltaSize = wanted.deltaSize.value_or(static_cast<int32_t>(wanted.block.size()));
        EXPECT_TRUE(SetFieldText(sub.record.name, wanted.name)) << wanted.name;
        sub.record.offset = wanted.offset;
        sub.record.size = wanted.size;
        records.push_back(sub);
    }
    std::vector<uint8_t> out = EncodeDatSubTable(records);
    for (const SubEntrySpec& wanted : subEntries)
        Append(out, wanted.block);
    return out;
}

std::vector<uint8_t> BuildPatcherImage(std::vector<uint8_t> head, const std::vector<uint8_t>& package,
                                       const std::vector<uint8_t>& trailer) {
    // The head's length is taken before anything is appended, since it is the offset at which the
    // package will start.
    std::string error;
    // A head without a slot is a plain prefix; the tests then pass P themselves.
    FillPackageOffsetSlot(head, static_cast<int64_t>(head.size()), error);
    Append(head, package);
    Append(head, trailer);
    return head;
}

Md5Digest Md5Of(const std::vector<uint8_t>& bytes) {
    return BytesDigest(bytes);
}

}  // namespace orv::test
