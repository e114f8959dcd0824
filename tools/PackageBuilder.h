#pragma once
// Builds a package-bearing patcher from two client trees: the stub with its offset slot filled,
// then the package that takes the old tree to the new one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "package/PackageRecords.h"

namespace orv {

struct BuildOptions {
    std::string oldDir;  // host paths
    std::string newDir;
    std::optional<std::string> from;  // must equal the trees' version files when given (UTF-8)
    std::optional<std::string> to;
    std::string stubPath;
    std::string outDir = ".";
    unsigned jobs = 1;
    bool listSame = false;    // unchanged files become Same entries
    bool expandData = false;  // the two expand commands
    bool expandObj = false;
};

// One entry as written, with the sizes a publisher checks before shipping.
struct EntryFacts {
    PatchEntry entry{};                // method, name (code page 936), digests, payloadSize
    int64_t oldSize = -1;              // of the old file or archive; -1 when there is none
    int64_t newSize = -1;              // of the new file or archive; -1 when there is none
    std::vector<DatSubEntry> members;  // a Dat entry's sub-table, in the new archive's order
};

struct BuildResult {
    std::string patcherPath;  // host path of the written patcher
    size_t entryCount = 0;
    std::string from, to;  // UTF-8
    uint64_t stubSize = 0;
    uint64_t patcherSize = 0;
    std::vector<EntryFacts> entries;  // in table order
};

// False with a message naming the cause (and the file) when the patcher cannot be built.
// Both trees are checked first the way the patcher checks an install directory.
bool BuildPatcher(const BuildOptions& options, BuildResult& result, std::string& error);

}  // namespace orv
