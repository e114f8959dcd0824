#include "package/ExpandCommands.h"

namespace orv {
namespace {

const char kExpandDataCommand[] = "_cmd_expand_data_.dat";
const char kExpandObjCommand[] = "_cmd_expand_obj_.dat";

}  // namespace

std::string ExpandedArchiveName(const std::string& entryName) {
    if (entryName == kExpandDataCommand) return "data.dat";
    if (entryName == kExpandObjCommand) return "obj.dat";
    return {};
}

std::string ExpandCommandName(const std::string& archiveName) {
    return archiveName == "data.dat" ? kExpandDataCommand : kExpandObjCommand;
}

bool ExpandWritesMember(const std::string& archiveName, const std::string& memberName) {
    return archiveName != "data.dat" || (memberName.size() >= 4 && memberName.compare(0, 4, "tga\\") == 0);
}

}  // namespace orv
