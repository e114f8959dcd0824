#pragma once
// Client trees for timing the package builder: what every tree holds (the client's executable
// and its version file), a large file placed in a tree without copying it, and two versions of
// a resource archive as a game build changes one.

#include <cstddef>
#include <cstdint>
#include <string>

namespace orv::bench {

// Orvanta.exe (the same bytes in every tree) and config/current_version.ini holding version
// without a line break, below root.
bool MakeClientBase(const std::string& root, const std::string& version);

// from at to: a hard link where the file system allows one (no copies of large files), else a
// copy. Whatever was at to is replaced.
bool PlaceFile(const std::string& from, const std::string& to);

struct ArchivePair {
    uint64_t oldBytes = 0, newBytes = 0;
    size_t members = 0;  // of the old archive
};

// Two versions of a data.dat of about megabytes MiB, laid out as a rebuild writes one, with
// members of 1 to 32 KiB cut from the machine's shared libraries (a fixed seed): 89% of them
// kept, 10% edited, 1% dropped, and 1% more added. False when they cannot be written.
bool MakeArchivePair(const std::string& oldArchive, const std::string& newArchive, size_t megabytes,
                     ArchivePair& made);

}  // namespace orv::bench
