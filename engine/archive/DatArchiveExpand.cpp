#include "engine/archive/DatArchiveExpand.h"

#include <vector>

#include "engine/ChangedDirectories.h"
#include "engine/DetailCodes.h"
#include "engine/EntryDirectories.h"
#include "engine/archive/ArchiveMemberLookup.h"
#include "engine/archive/DatArchiveFile.h"
#include "package/EntryNames.h"
#include "package/ExpandCommands.h"
#include "platform/ConfinedDirectory.h"
#include "platform/FileReplace.h"

namespace orv {

int32_t ExpandDatArchive(const PatchJob& job, const std::string& archiveName) {
    const std::string archivePath = job.installDir + archiveName;
    ArchiveReader archive;
    std::vector<DatIndexRecord> records;
    ArchiveMemberLookup lookup;
    const auto take = [&](const DatIndexRecord& record) {
        records.push_back(record);
        lookup.Add(record);
    };
    if (PathCrossesLink(archivePath)) return DETAIL_LINKED_PATH;
    if (!OpenArchiveForReading(archivePath, archive, take)) return DAT_ERR_INDEX;

    int32_t result = 0;
    ChangedDirectories written;
    std::vector<uint8_t> bytes;
    for (const DatIndexRecord& record : records) {
        const std::string name = FieldText(record.name);
        if (!ExpandWritesMember(archiveName, name)) continue;
        // Member names come from a file: one that could point outside the install directory
        // is written nowhere.
        if (!IsSafeEntryName(name)) {
            result = DAT_ERR_EXTRACT;
            continue;
        }
        const std::string destination = job.installDir + name;
        if (PathCrossesLink(destination)) {
            result = DETAIL_LINKED_PATH;
            continue;
        }
        CreateMemberDirectories(destination);
        // The first member of this name, as everywhere in the archive. Through a scratch file
        // and a rename, so that an interrupted expand never leaves a half-written file.
        if (!ReadMember(archive, *lookup.Find(record.name), bytes) ||
            !ReplaceFileContents(destination, bytes.data(), bytes.size())) {
            result = DAT_ERR_EXTRACT;
            continue;
        }
        written.Add(job.installDir, name);
    }
    written.FlushAll();
    return result;
}

}  // namespace orv
