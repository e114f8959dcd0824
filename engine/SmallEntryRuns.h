#pragma once
// Small entries, many at once. A small entry (a Diff, Replace or Add whose payload is at most
// kWaitingPayloadMax) is mostly the decoding of its patch, and the flush and rename that put its
// file in place: work the second core and the disk can share. A run of small entries that follow
// one another is applied by two threads, each taking the next entry of the run, writing its new
// file under the scratch name and holding back what it has to say; the worker then takes the
// results in entry order, as if it had applied them one by one. While the next run is applied,
// the files of the one before are flushed and put in place on a thread of their own.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/EntryApplication.h"
#include "engine/PatchJob.h"
#include "engine/PendingReplacements.h"
#include "engine/RunHelper.h"
#include "platform/FileSystem.h"

namespace orv {

// Whether the entry at index is small and may wait with others to be put in place (never the
// last one, the version file).
bool WaitsWithOthers(const PatchJob& job, int32_t index);

// A batch of waiting files put in place on a thread of its own, kept for the whole update.
class PlacingInBackground {
  public:
    PlacingInBackground() = default;
    PlacingInBackground(const PlacingInBackground&) = delete;
    PlacingInBackground& operator=(const PlacingInBackground&) = delete;
    ~PlacingInBackground() { Finish(); }

    // Takes over what waits in pending (left empty) and starts putting it in place; without a
    // thread to spare it is put in place at once.
    void Start(const PatchJob& job, PendingReplacements& pending);
    bool Holds(const std::string& target) const { return targetKeys_.count(SameFileKey(target)) > 0; }
    // Waits until the batch stands in place and its notices are posted; true when any of them was
    // a failure.
    bool Finish();
    // Finishes, and ends the thread.
    void Stop();

  private:
    PendingReplacements placing_;  // the placing thread's alone until Finish
    std::set<std::string> targetKeys_;
    bool handedOver_ = false;          // the batch is with the thread
    bool failedInBackground_ = false;  // the thread's until Finish has waited for it
    bool failedAtOnce_ = false;
    RunHelper thread_;
};

// The end of the run of small entries from first: entries that may wait, none for a file that
// waits already, is being put in place, or that an earlier entry of the run works on.
int32_t EndOfSmallRun(const PatchJob& job, int32_t first, const PendingReplacements& pending,
                      const PlacingInBackground& placing);

// Applies entries [first, first + payloadOffsets.size()) on this thread and the helper's; their
// outcomes in entry order, nothing printed yet.
std::vector<EntryOutcome> ApplySmallRun(const PatchJob& job, int32_t first,
                                        const std::vector<int32_t>& payloadOffsets, RunHelper& helper);

}  // namespace orv
