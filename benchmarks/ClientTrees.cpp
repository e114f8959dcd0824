/*
 * Lays out files for client update benchmarks: a small base tree, files placed by link or copy,
 * and a pair of archives. MakeArchivePair describes the members as slices of a pool of library
 * bytes, derives the new list from the old one and hands each list to WriteArchive. A result of 0
 * bytes from there means failure, which MakeArchivePair turns into false.
 */
#include "benchmarks/ClientTrees.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#include "benchmarks/BenchFiles.h"
#include "package/DatArchiveFormat.h"
#include "package/PackageRecords.h"
#include "tools/HostFiles.h"

namespace orv::bench {
namespace {

namespace fs = std::filesystem;

// An archive member: bytes of the pool, or bytes of its own (an edited member).
struct Member {
    std::string name;
    // size holds for both sources. When owned is set, it must equal own.size(), and poolStart is
    // ignored.
    size_t poolStart = 0, size = 0;
    std::vector<uint8_t> own;
    bool owned = false;
};

// Writes the archive as a rebuild lays one out: the head, then the members back to back in
// index order. Gives its size, 0 when it cannot be written.
uint64_t WriteArchive(const std::string& path, const std::vector<Member>& members,
                      const std::vector<uint8_t>& pool) {
    std::vector<DatIndexRecord> records;
    uint64_t offset = 0;
    for (const Member& member : members) {
        DatIndexRecord record{};
        SetFieldText(record.name, member.name);
        // Counted from the end of the head and stored in 32 bits, so the members together must
        // stay below 2 GiB.
        record.offset = static_cast<int32_t>(offset);
        record.size = static_cast<int32_t>(member.size);
        records.push_back(record);
        offset += member.size;
    }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return 0;
    const std::vector<uint8_t> head = EncodeDatArchiveHead(records);
    bool written = std::fwrite(head.data(), 1, head.size(), out) == head.size();
    for (const Member& member : members) {
        const uint8_t* bytes = member.owned ? member.own.data() : pool.data() + member.poolStart;
        written = written && std::fwrite(bytes, 1, member.size, out) == member.size;
    }
    // The file is closed even after a failed write, and an error while closing makes the result 0.
    written = std::fclose(out) == 0 && written;
    return written ? head.size() + offset : 0;
}

}  // namespace

bool MakeClientBase(const std::string& root, const std::string& version) {
    std::error_code error;
    fs::create_directories(root + "/config", error);
    // 256 KiB of noise from a fixed seed, the same on every call; only the two bytes of the DOS
    // executable signature are set on purpose.
    std::vector<uint8_t> executable(256 << 10);
    std::mt19937 random(7);
    for (uint8_t& byte : executable)
        byte = static_cast<uint8_t>(random());
    executable[0] = 'M';
    executable[1] = 'Z';
    // Nothing is written when the directories could not be made. The version goes in as it is,
    // without a line end.
    return !error && WriteHostFile(root + "/Orvanta.exe", executable) &&
           WriteHostFile(root + "/config/current_version.ini",
                         std::vector<uint8_t>(version.begin(), version.end()));
}

bool PlaceFile(const std::string& from, const std::string& to) {
    std::error_code error;
    // Neither the link nor the copy replaces an existing file, so the target has to go first. A
    // target that does not exist is no error here.
    fs::remove(to, error);
    // A link saves copying the data, but both names then share it: writing into to in place would
    // change from as well.
    fs::create_hard_link(from, to, error);
    // Links cannot cross file systems, so a copy takes over; its result replaces the link's error.
    if (error) fs::copy_file(from, to, error);
    return !error;
}

bool MakeArchivePair(const std::string& oldArchive, const std::string& newArchive, size_t megabytes,
                     ArchivePair& made) {
    constexpr size_t kPoolBytes = 64 << 20;
    constexpr size_t kLargestMember = 32 << 10;
    const std::vector<uint8_t> pool = SystemLibraryBytes(kPoolBytes);
    std::mt19937 random(20261216);
    std::vector<Member> oldMembers, newMembers;
    // Counts member data without the head and stops at the first member that reaches the target,
    // so the data exceeds it by less than 32 KiB.
    for (size_t total = 0, i = 0; total < megabytes << 20; ++i) {
        Member member;
        member.name = "tga\\dir" + std::to_string(i / 200) + "\\member" + std::to_string(i) + ".tga";
        member.size = 1 + random() % kLargestMember;
        member.poolStart = random() % (pool.size() - member.size);
        total += member.size;
        oldMembers.push_back(member);
    }
    for (size_t i = 0; i < oldMembers.size(); ++i) {
        // Remainders 0 to 88 stay as they are, 89 to 98 are edited and 99 is dropped, so 300 old
        // members leave 297.
        const size_t kind = i % 100;
        if (kind == 99) continue;  // dropped
        Member member = oldMembers[i];
        if (kind >= 89) {
            const auto start = pool.begin() + static_cast<std::ptrdiff_t>(member.poolStart);
            // Copies the slice with the old size, which is replaced only afterwards; the pool
            // itself stays unchanged for the other members.
            member.own = EditedMember(
                std::vector<uint8_t>(start, start + static_cast<std::ptrdiff_t>(member.size)), random);
            member.size = member.own.size();
            member.owned = true;
        }
        newMembers.push_back(std::move(member));
    }
    // One new member for each full hundred of old ones, appended after those that were kept.
    for (size_t i = 0; i < oldMembers.size() / 100; ++i) {
        Member member;
        member.name = "tga\\new\\added" + std::to_string(i) + ".tga";
        member.size = 1 + random() % kLargestMember;
        member.poolStart = random() % (pool.size() - member.size);
        newMembers.push_back(member);
    }
    // Both archives are attempted even when the first fails, so the sizes in made show which one
    // did. members counts the old version only.
    made.oldBytes = WriteArchive(oldArchive, oldMembers, pool);
    made.newBytes = WriteArchive(newArchive, newMembers, pool);
    made.members = oldMembers.size();
    return made.oldBytes > 0 && made.newBytes > 0;
}

}  // namespace orv::bench
