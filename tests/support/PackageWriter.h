#pragma once
// Builds package bytes and package-bearing files for tests: header, entries, payloads, Dat
// payloads, and an executable head with its offset slot filled, plus anything behind.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "package/PackageRecords.h"

namespace orv::test {

struct EntrySpec {
    int32_t method = Same;
    std::string name;  // stored as given (code page 936 bytes)
    std::vector<uint8_t> payload;
    Md5Digest oldMd5{};
    Md5Digest newMd5{};
    std::optional<int32_t> payloadSize;  // default: the payload's length
};

struct SubEntrySpec {
    int32_t method = Same;
    std::string name;
    int32_t offset = 0;
    int32_t size = 0;
    std::vector<uint8_t> block;
    std::optional<int32_t> deltaSize;  // default: the block's length
};

// Header, entry table and payloads. entryCount overrides the count written in the header.
std::vector<uint8_t> BuildPackage(const std::vector<EntrySpec>& entries,
                                  std::optional<int32_t> entryCount = {});

// A Dat payload: count, sub-entries, then the blocks.
std::vector<uint8_t> BuildDatPayload(const std::vector<SubEntrySpec>& subEntries);

// head + package + trailer. When head holds the offset slot, it is filled with head's length.
std::vector<uint8_t> BuildPatcherImage(std::vector<uint8_t> head, const std::vector<uint8_t>& package,
                                       const std::vector<uint8_t>& trailer = {});

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes);

// The MD5 of bytes, for the digests an entry carries.
Md5Digest Md5Of(const std::vector<uint8_t>& bytes);

}  // namespace orv::test
