#pragma once
// A client at version 1.0.1, the same client at 1.0.2, and the package that takes the one to
// the other with every kind of entry: a delta, a kept file, a replacement, a deletion, an
// addition, an archive rebuild, an expand command and the version file last.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/PackageWriter.h"

namespace orv::test {

// Files by relative host path ('/' separators).
using Tree = std::map<std::string, std::vector<uint8_t>>;

void WriteTree(const std::string& root, const Tree& tree);
// Every file below root but the update logs the patcher leaves; tests of the log read it apart.
Tree ReadTree(const std::string& root);
bool IsUpdateLogName(const std::string& fileName);
// True when both hold the same files; otherwise difference names the first one that is
// missing, differs, or is there but should not be.
bool SameTree(const Tree& actual, const Tree& expected, std::string& difference);

struct SampleUpdate {
    Tree oldTree;
    Tree newTree;
    std::vector<EntrySpec> entries;
};

// extraFiles adds that many replaced files, for long updates.
SampleUpdate MakeSampleUpdate(int extraFiles = 0);

// The stub at stubPath with its slot filled and the package appended, written to path.
void WritePatcher(const std::string& stubPath, const std::vector<uint8_t>& package, const std::string& path);

}  // namespace orv::test
