#pragma once
// Entries whose new files are written and verified under scratch names, waiting to be put in
// place. A file flushed on its own waits for the disk once per file, which is most of the time
// of a small file; the files of many small entries are flushed together instead, and only then is
// each renamed over its path, so that every rename still follows its file's data to the disk.
// Their notices wait with them, in entry order: the dialog hears of each entry in turn, and of an
// entry's success only once its file stands in place.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/PatchJob.h"
#include "platform/FileReplace.h"

namespace orv {

class PendingReplacements {
  public:
    bool Empty() const { return waiting_.empty(); }

    // Whether target waits here already: an entry for the same file must find it in place.
    bool Holds(const std::string& target) const;
    // The SameFileKey of every target that waits.
    std::set<std::string> TargetKeys() const;

    // An entry's result, in entry order: unplaced is its scratch file, or names none when the
    // entry leaves nothing to put in place (it failed, or did nothing); messages is what applying
    // it had to say, printed in its turn. payloadSize counts towards the bound on what waits.
    void Add(std::unique_ptr<PatchNotice> notice, UnplacedFile unplaced, std::string target,
             int32_t payloadSize, std::string messages);

    // Enough waits that it should be put in place now.
    bool Full() const;

    // Flushes the waiting files together, renames each over its target, and prints what each entry
    // had to say and posts its notice, in order. A file that cannot be flushed or renamed is removed (its target stays as it
    // was) and its entry fails with NOTICE_APPLY_FAILED, DELTA_FAILED. True when any notice posted
    // was a failure.
    bool PutInPlace(const PatchJob& job);

  private:
    struct Waiting {
        std::unique_ptr<PatchNotice> notice;
        UnplacedFile unplaced;
        std::string target;
        std::string targetKey;
        std::string messages;
    };
    std::vector<Waiting> waiting_;
    int64_t payloadBytes_ = 0;
};

}  // namespace orv
