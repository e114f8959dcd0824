#pragma once
// The two reserved entry names that are commands, not files: unpack the members of data.dat or
// obj.dat into loose files. No payload is read for them.

#include <string>

namespace orv {

// "data.dat" or "obj.dat" for a command entry's name, else empty.
std::string ExpandedArchiveName(const std::string& entryName);

// The command entry's name that unpacks the archive of this name ("data.dat" or "obj.dat").
std::string ExpandCommandName(const std::string& archiveName);

// Whether the expand of the archive of this name writes the member as a loose file: every member
// of obj.dat, the members below tga\ of data.dat.
bool ExpandWritesMember(const std::string& archiveName, const std::string& memberName);

inline bool IsExpandCommand(const std::string& entryName) {
    return !ExpandedArchiveName(entryName).empty();
}

}  // namespace orv
