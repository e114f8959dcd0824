#include "package/PackageExtent.h"

#include "package/DatSubTableCursor.h"
#include "package/ExpandCommands.h"
#include "platform/FileSystem.h"

namespace orv {
namespace {

// The sub-table of the archive entry whose payload lies from start to end: the cursor checks
// that it and its blocks lie inside the file; here they must also end inside the payload, or
// they would be read from the payloads behind it.
bool DatBlocksFitPayload(const std::string& path, int64_t start, int64_t end) {
    DatSubTableCursor table;
    if (!OpenDatSubTable(path, static_cast<int32_t>(start), table)) return false;
    DatSubEntry entry;
    int64_t blockPosition = 0;
    SubEntryRead read;
    while ((read = NextDatSubEntry(table, entry, blockPosition)) == SubEntryRead::Entry)
        continue;
    return read == SubEntryRead::End && table.nextBlock <= end;
}

}  // namespace

bool PackageFitsItsFile(const std::string& path, int32_t packageOffset,
                        const std::vector<PatchEntry>& entries) {
    const int64_t fileSize = OpenFile(path, "rb").Size();
    if (fileSize < 0 || packageOffset < 0) return false;
    // The offsets are 32-bit sums, as the format defines them; every one must stay below 2^31 - 1.
    int64_t start = int64_t{packageOffset} + static_cast<int64_t>(PackageHeadSize(entries.size()));
    for (const PatchEntry& entry : entries) {
        if (entry.payloadSize < 0) return false;
        const int64_t end = start + entry.payloadSize;
        if (end > fileSize || end >= kPackageEndLimit) return false;
        if (entry.method == Dat && !IsExpandCommand(FieldText(entry.name)) &&
            !DatBlocksFitPayload(path, start, end))
            return false;
        start = end;
    }
    return start <= fileSize && start < kPackageEndLimit;
}

}  // namespace orv
