#pragma once
// The two reserved entry names that are commands, not files: unpack the members of data.dat or
// obj.dat into loose files. No payload is read for them.

#include <string>

namespace orv {

// "data.dat" or "obj.dat" for a command entry's name, else empty.
std::string ExpandedArchiveName(const std::string& entryName);

inline bool IsExpandCommand(const std::string& entryName) {
    return !ExpandedArchiveName(entryName).empty();
}

}  // namespace orv
