/*
 * Collects the directories an update touched in a set, so a directory noted for many files is
 * flushed once.
 */
#include "engine/ChangedDirectories.h"

#include "package/EntryNames.h"
#include "platform/CodePage936.h"
#include "platform/FileSystem.h"

#include <vector>

namespace orv {

void ChangedDirectories::Add(const std::string& installDir, const std::string& name) {
    if (!IsSafeEntryName(name)) return;
    // The install directory without its closing backslash ("C:\Orvanta\" names "C:\Orvanta").
    const bool closed = !installDir.empty() && Cp936FindLastChar(installDir, '\\') == installDir.size() - 1;
    directories_.insert(closed && installDir.size() > 1 ? installDir.substr(0, installDir.size() - 1)
                                                        : installDir);
    for (size_t pos = 0; pos < name.size(); pos += Cp936CharLength(name, pos))
        if (name[pos] == '\\' || name[pos] == '/') directories_.insert(installDir + name.substr(0, pos));
}

void ChangedDirectories::FlushAll() {
    FlushDirectories(std::vector<std::string>(directories_.begin(), directories_.end()));
    directories_.clear();
}

}  // namespace orv
