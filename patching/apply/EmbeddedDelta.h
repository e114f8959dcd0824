#pragma once
// The file front of the delta applier: a patch of the bsdiff family that lies inside a larger file
// (the patcher's own executable) applied to an old file, the new file written under a scratch name
// and put in place. The patch is read and decoded as DeltaCore.h says.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/Md5Digest.h"
#include "patching/apply/DeltaApply.h"
#include "platform/FileReplace.h"
#include "platform/FileSystem.h"

namespace orv {

struct EmbeddedDeltaJob {
    std::string oldPath;    // empty: an empty old image, no file is read
    std::string newPath;    // created, or replaced whole
    std::string container;  // the file that holds the patch
    int32_t offset = 0;     // where the patch starts in it
    int32_t size = 0;       // the patch's length
    // When given: the container, open for reading, read from here instead of opening the path, and
    // left open (for a caller that applies many patches of one container in a row).
    File* openContainer = nullptr;
    // When given, asked once, before the new content is put in place or reported (the new file is
    // made under its scratch name meanwhile); when it answers false the result is WriteRefused,
    // the scratch file is removed and the new path is untouched. Asked also when the patch fails,
    // whose failure is then reported only when the answer is true (an old file that cannot be read
    // is reported without asking).
    std::function<bool()> mayWrite;
    // When given and set while the new content is made, the work stops and mayWrite is asked at
    // once: the caller has learnt that it will say no.
    const std::atomic<bool>* abandon = nullptr;
    // When given and the result is success: the MD5 of the new content, taken as it was written
    // (none when the digest library failed: the caller then reads the file back).
    std::optional<Md5Digest>* written = nullptr;
    // When given, the MD5 of the whole old file, read through the handle the patch read it by,
    // is put here before mayWrite is asked (none when it could not be read): for a caller that
    // would otherwise open the old file again for its digest. It reads the whole old file once
    // more, so it suits small files, which it finds still in memory.
    std::optional<Md5Digest>* oldDigest = nullptr;
    // When given, the new content is left under its scratch name, neither flushed nor renamed over
    // the new path, and handed over here: for a caller that flushes several files together and
    // then puts each in place (or removes it). On failure no scratch file is left.
    UnplacedFile* unplaced = nullptr;
};

// Success when the new file now holds exactly the patched content (or, with unplaced, its scratch
// file does). The old file, the new file and the container may be one file: everything is read
// before the new content replaces the new path, and a failure leaves that path as it was.
DeltaResult ApplyEmbeddedDelta(const EmbeddedDeltaJob& job);

}  // namespace orv
