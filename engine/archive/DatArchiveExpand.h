#pragma once
// The expand commands: members of a resource archive copied out into loose files of the client
// (which members, package/ExpandCommands.h).

#include <cstdint>
#include <string>

#include "engine/PatchJob.h"

namespace orv {

// Copies members of installDir + archiveName out into installDir: from "data.dat" those under
// "tga\", from any other archive all of them, each through the safe write of FileReplace.h;
// the directories written into are flushed at the end. Returns 0, 1002, 1005, or 1009 when the
// archive or a member's path passes through a link below the install directory.
int32_t ExpandDatArchive(const PatchJob& job, const std::string& archiveName);

}  // namespace orv
