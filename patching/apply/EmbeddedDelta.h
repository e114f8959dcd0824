#pragma once
// Applies one binary delta of the bsdiff family that lies inside a larger file (the patcher's
// own executable, or a temporary file holding an archive member's patch). Three-stream layout
// "BSDIFF40" (control, diff, extra) and two-stream layout "BSDIFF30"/"QSUFDIFF" (control, diff),
// every stream bzip2-compressed. Failures print a short diagnostic on standard output and
// return 1; the windowed program shows only the result.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/Md5Digest.h"

// bzlib.h's reader handle, declared as bzlib.h declares it. The header itself stays out of
// here: on Windows it brings in windows.h, whose macros would rename names of ours.
typedef void BZFILE;

namespace orv {

// The six texts the applier takes, by index.
using DeltaPatchArgs = std::array<std::string, 6>;
enum DeltaPatchArg : size_t {
    kDeltaUnused = 0,     // callers pass the empty text
    kDeltaOldPath = 1,    // empty: an empty old image, no file is read
    kDeltaNewPath = 2,    // created, or replaced whole
    kDeltaContainer = 3,  // the file that holds the patch
    kDeltaOffset = 4,     // decimal offset of the patch in the container
    kDeltaSize = 5,       // decimal size of the patch
};

// 0 when the new file now holds exactly the patched content, 1 on every failure. The old
// file, the new file and the container may be one file: everything is read before the new
// content replaces the new path, and a failure leaves that path as it was.
int ApplyEmbeddedDelta(const DeltaPatchArgs& args);

// The same for a caller that checks the old file meanwhile and puts the new one in place itself:
// - mayWrite, when given, is asked once, before anything is written (the patch is read and
//   decoding starts meanwhile); when it answers false the result is 1, nothing printed and
//   nothing written;
// - when the result is 0 and written is not null, *written holds the MD5 of the new content,
//   taken as it was written (none when the digest library failed: the caller then reads the file
//   back); reading the file back would show nothing more;
// - when unplaced is not null the new content is left under its scratch name, closed but neither
//   flushed nor renamed over the new path, and *unplaced names it: for a caller that flushes
//   several files together and then puts each in place (or removes it). On failure no scratch
//   file is left.
int ApplyEmbeddedDelta(const DeltaPatchArgs& args, const std::function<bool()>& mayWrite,
                       std::optional<Md5Digest>* written, std::string* unplaced);

// Applies a whole patch held in memory to old bytes held in memory, with the same checks,
// messages and result as ApplyEmbeddedDelta: 0, or 1 on every failure.
int ApplyDeltaInMemory(const uint8_t* oldBytes, size_t oldSize, const uint8_t* patchBytes,
                       size_t patchSize, std::vector<uint8_t>& newBytes);
// The same, with the diagnostics appended to messages instead of printed: for a caller that
// applies deltas ahead on another thread and prints them when their member's turn comes.
int ApplyDeltaInMemory(const uint8_t* oldBytes, size_t oldSize, const uint8_t* patchBytes,
                       size_t patchSize, std::vector<uint8_t>& newBytes, std::string& messages);

// While it lives, what the applier would print on the calling thread is appended to messages
// instead: for a caller that applies several patches at once and prints in its own order.
class HeldDeltaMessages {
  public:
    explicit HeldDeltaMessages(std::string& messages);
    HeldDeltaMessages(const HeldDeltaMessages&) = delete;
    HeldDeltaMessages& operator=(const HeldDeltaMessages&) = delete;
    ~HeldDeltaMessages();

  private:
    std::string* previous_;
};

// How many threads decode the large streams of a patch (the diff and extra streams, whose
// bzip2 blocks can be decoded apart). 0, the default: every core for new files of 32 MB and
// more, one below that; 1 decodes each stream plainly on the applying thread; more: that many,
// whatever the size.
void SetDeltaDecodeThreads(int threads);

// Frees the decoding memory the applier keeps for the calling thread. A thread that applied
// deltas calls it before it ends (and before it says it is done, since the process may then end).
void ReleaseDeltaThreadState();

}  // namespace orv
