#include "tests/support/PackageWriter.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>

#include "package/ByteOrder.h"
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
        const EntrySpec& spec = entries[i];
        PatchEntry entry{};
        entry.method = spec.method;
        EXPECT_TRUE(SetFieldText(entry.name, spec.name)) << spec.name;
        entry.oldMd5 = spec.oldMd5;
        entry.newMd5 = spec.newMd5;
        entry.payloadSize = spec.payloadSize.value_or(static_cast<int32_t>(spec.payload.size()));
        EncodePatchEntry(entry, out.data() + kPatchHeaderSize + kPatchEntrySize * i);
    }
    for (const EntrySpec& spec : entries)
        Append(out, spec.payload);
    return out;
}

std::vector<uint8_t> BuildDatPayload(const std::vector<SubEntrySpec>& subEntries) {
    std::vector<uint8_t> out(4 + kDatSubEntrySize * subEntries.size());
    WriteLeInt32(static_cast<int32_t>(subEntries.size()), out.data());
    for (size_t i = 0; i < subEntries.size(); ++i) {
        const SubEntrySpec& spec = subEntries[i];
        DatSubEntry sub{};
        sub.method = spec.method;
        sub.deltaSize = spec.deltaSize.value_or(static_cast<int32_t>(spec.block.size()));
        EXPECT_TRUE(SetFieldText(sub.record.name, spec.name)) << spec.name;
        sub.record.offset = spec.offset;
        sub.record.size = spec.size;
        EncodeDatSubEntry(sub, out.data() + 4 + kDatSubEntrySize * i);
    }
    for (const SubEntrySpec& spec : subEntries)
        Append(out, spec.block);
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
    Md5Digest digest{};
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr), 1);
    return digest;
}

}  // namespace orv::test
