// The package as a player's download may bring it, damaged or made up: the header, the entry
// table, the sub-tables of archive entries, the check that all of it lies inside the file and
// the listing built from all of them.

#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzScratch.h"
#include "package/InformationReport.h"
#include "package/PackageExtent.h"
#include "package/PackageReader.h"
#include "package/PayloadOffsets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orv;
    const std::string path = fuzz::WriteScratchFile("package", data, size);

    LoadedPackage package;
    if (ReadPatchTable(path, 0, package) == PatchReadResult::Ok) {
        PackageFitsItsFile(path, 0, package.entries);
        for (size_t i = 0; i < package.entries.size(); ++i) {
            if (package.entries[i].method != Dat) continue;
            DatSubTable table;
            ReadDatSubTable(path, PayloadOffsetOf(0, package.entries, i), table);
        }
    }
    LoadedPackage listed;
    BuildInformationReport(PackageLocation{path, 0}, listed);
    return 0;
}
