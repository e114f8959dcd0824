#pragma once
// Finds the package inside the running executable and reads its header, its entry table and
// the sub-tables of archive entries. Every call opens the file anew and closes it before it
// returns; on failure the caller receives nothing.

#include <cstdint>
#include <string>
#include <vector>

#include "package/PackageRecords.h"

namespace orv {

enum class PatchReadResult : int32_t {
    Ok = 0,
    OpenFailed = 1,
    SeekFailed = 2,
    HeaderShort = 3,
    BadMagic = 4,
    OutOfMemory = 5,
    TableShort = 6,
};

struct PackageLocation {
    std::string path;    // the running executable, internal form; empty when it cannot be named
    int32_t offset = 0;  // P: where the package starts, from the offset slot
};

struct LoadedPackage {
    PatchHeader header{};
    std::vector<PatchEntry> entries;
};

struct DatSubTable {
    std::vector<DatSubEntry> records;
    std::vector<std::vector<uint8_t>> blocks;  // one per record, deltaSize bytes each
};

PackageLocation LocatePackage();

PatchReadResult ReadPatchTable(const std::string& path, int32_t offset, LoadedPackage& out);

// Reads the sub-table and data blocks of a Dat entry whose payload starts at offset.
bool ReadDatSubTable(const std::string& path, int32_t offset, DatSubTable& out);

}  // namespace orv
