#include "package/ExpandCommands.h"

namespace orv {

std::string ExpandedArchiveName(const std::string& entryName) {
    if (entryName == "_cmd_expand_data_.dat") return "data.dat";
    if (entryName == "_cmd_expand_obj_.dat") return "obj.dat";
    return {};
}

}  // namespace orv
