#include "tests/support/PackageWriter.h"

#include <gtest/gtest.h>

#include <cstring>

#include "patching/FileDigest.h"
#include "tools/StubSlot.h"

namespace orv::test {

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> BuildPackage(const std::vector<EntrySpec>& entries, std::optional<int32_t> entryCount) {
    std::vector<uint8_t> out(kPatchHeaderSize + kPatchEntrySize * entries.size());
    PatchHeader header{};
    std::memcpy(header.magic, "orvpatch", 8);
    header.entryCount = entryCount.value_or(static_cast<int32_t>(entries.size()));
    EncodePatchHeader(header, out.data());
    for (size_t i = 0; i < entries.size(); ++i) {
        const EntrySpec& wanted = entries[i];
        PatchEntry entry{};
        entry.method = wanted.method;
        EXPECT_TRUE(SetFieldText(entry.name, wanted.name)) << wanted.name;
        entry.oldMd5 = wanted.oldMd5;
        entry.newMd5 = wanted.newMd5;
        entry.payloadSize = wanted.payloadSize.value_or(static_cast<int32_t>(wanted.payload.size()));
        EncodePatchEntry(entry, out.data() + kPatchHeaderSize + kPatchEntrySize * i);
    }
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
