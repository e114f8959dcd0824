/*
 * Makes the parent folders of a path from the outermost inwards, so that each exists before the
 * one inside it is tried; both public functions share one separator scan.
 */
#include "engine/EntryDirectories.h"

#include "package/EntryNames.h"
#include "platform/CodePage936.h"
#include "platform/FileSystem.h"

namespace orv {
namespace {

// Calls found(position) for each backslash of text, left to right.
template <typename Found>
void ForEachSeparator(const std::string& text, Found found) {
    for (size_t pos = 0; pos < text.size();) {
        const size_t length = Cp936CharLength(text, pos);
        if (length == 1 && text[pos] == '\\') found(pos);
        pos += length;
    }
}

}  // namespace

void CreateMemberDirectories(const std::string& path) {
    ForEachSeparator(path, [&path](size_t pos) { MakeDirectory(path.substr(0, pos)); });
}

void EntryDirectories::Create(const std::string& entryName) {
    if (!IsSafeEntryName(entryName)) return;
    // For a\b\c.dat this tries a, then a\b.
    ForEachSeparator(entryName, [&](size_t pos) {
        std::string directory = entryName.substr(0, pos);
        // Recorded before the attempt and whatever its result: a folder that could not be made is
        // not tried again.
        if (tried_.insert(directory).second) MakeDirectory(installDir_ + directory);
    });
}

}  // namespace orv
