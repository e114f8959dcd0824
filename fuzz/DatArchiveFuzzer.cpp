// A client's resource archive and an archive entry's sub-table, both possibly damaged: the
// index reader, the rebuild from the sub-table, and both expand commands. Four bytes
// (little-endian) give the archive's length; the archive follows them, and the rest of the
// input is the sub-table with its data blocks, as it lies in the package.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/PatchJob.h"
#include "engine/archive/DatArchiveExpand.h"
#include "engine/archive/DatArchiveRebuild.h"
#include "fuzz/FuzzScratch.h"
#include "package/DatArchiveFormat.h"
#include "package/DatArchiveIndex.h"
#include "platform/FileSystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orv;
    if (size < 4) return 0;
    const uint32_t declared = data[0] | (data[1] << 8) | (data[2] << 16) | (uint32_t{data[3]} << 24);
    const size_t archiveSize = std::min<size_t>(declared, size - 4);
    const uint8_t* archive = data + 4;
    const uint8_t* subTable = archive + archiveSize;

    fuzz::ClearScratchDir();
    const std::string archivePath = fuzz::WriteScratchFile("data.dat", archive, archiveSize);
    fuzz::WriteScratchFile("obj.dat", archive, archiveSize);
    PatchJob job;
    job.installDir = fuzz::ScratchDir();
    job.packagePath = fuzz::WriteScratchFile("package", subTable, size - 4 - archiveSize);

    DatIndex index;
    ReadDatIndex(archivePath, index);
    UpdateDatArchive(archivePath + "_tmp", archivePath, job, 0);
    // The rebuild only ever reads the client's archive.
    File kept = OpenFile(archivePath, "rb");
    std::vector<uint8_t> after(archiveSize);
    if (!kept || (archiveSize > 0 && std::fread(after.data(), 1, archiveSize, kept.get()) != archiveSize) ||
        !std::equal(after.begin(), after.end(), archive))
        __builtin_trap();
    kept.Close();
    ExpandDatArchive(job, "data.dat");
    ExpandDatArchive(job, "obj.dat");
    return 0;
}
