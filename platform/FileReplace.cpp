#include "platform/FileReplace.h"

#include <cstdio>

#include "platform/FileSystem.h"

namespace orv {

bool ReplaceFileContents(const std::string& path, const uint8_t* data, size_t size) {
    const std::string scratch = path + ".orvanta-new";
    File out = OpenFile(scratch, "wb");
    if (!out) return false;
    // A program stays a program: the new content keeps the permissions of the file it replaces.
    bool ok = TakeAccessRights(out, path) && (size == 0 || std::fwrite(data, 1, size, out.get()) == size) &&
              out.FlushToDisk();
    ok = out.Close() && ok;
    ok = ok && ReplaceFile(scratch, path);
    if (!ok) RemoveFile(scratch);
    return ok;
}

}  // namespace orv
