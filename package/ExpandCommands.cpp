/*
 * Maps the two reserved entry names to their archives and back, and decides which members an
 * unpacking writes.
 */
#include "package/ExpandCommands.h"

#include "package/DatArchiveFormat.h"

namespace orv {
namespace {

const char kExpandDataCommand[] = "_cmd_expand_data_.dat";
const char kExpandObjCommand[] = "_cmd_expand_obj_.dat";

}  // namespace

std::string ExpandedArchiveName(const std::string& entryName) {
    if (entryName == kExpandDataCommand) return kDataArchive;
    if (entryName == kExpandObjCommand) return kObjArchive;
    return {};
}

std::string ExpandCommandName(const std::string& archiveName) {
    // Any name but kDataArchive yields the obj command, so pass only one of the two archive names.
    return archiveName == kDataArchive ? kExpandDataCommand : kExpandObjCommand;
}

bool ExpandWritesMember(const std::string& archiveName, const std::string& memberName) {
    return archiveName != kDataArchive || (memberName.size() >= 4 && memberName.compare(0, 4, "tga\\") == 0);
}

}  // namespace orv
