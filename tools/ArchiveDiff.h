#pragma once
// The resource archives of the two trees as a build diffs them: each mapped whole, its members
// found by name, and the Dat payload of a rebuilt archive written member by member.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "package/DatArchiveFormat.h"
#include "package/DatArchiveIndex.h"
#include "tools/BuildTasks.h"
#include "tools/MappedFile.h"
#include "tools/PackageBuilder.h"
#include "tools/PatcherFile.h"

namespace orv {

// An archive mapped whole, every member inside it; members are diffed where they lie.
struct MappedArchive {
    std::unique_ptr<MappedFile> file;
    std::span<const uint8_t> bytes;
    DatIndex index;
    size_t dataStart = 0;

    // The first record of each name, as the rebuild looks members up; made once, where looking
    // through the index for every member of the new archive was quadratic.
    FirstRecordsByName byName;

    std::span<const uint8_t> Member(const DatIndexRecord& record) const {
        return bytes.subspan(dataStart + static_cast<size_t>(record.offset),
                             static_cast<size_t>(record.size));
    }

    const DatIndexRecord* Find(const std::string& name) const { return FindFirstRecord(byName, name); }
};

// False when the file cannot be mapped or is not an archive whose members lie inside it.
bool ParseArchive(const std::string& path, MappedArchive& archive);

using ArchivePair = std::pair<MappedArchive, MappedArchive>;  // old, new

// The Dat payload of a rebuilt archive, written as it is made: the sub-table's count and room for
// its entries, then the members' blocks in the new archive's index order, a bounded number at a
// time, each batch's sub-entries going into their room as soon as the batch is done.
bool WriteArchiveMembers(ArchivePair& archives, unsigned jobs, BuildProgress& progress, PatcherFile& file,
                         EntryFacts& facts, std::string& error);

}  // namespace orv
