#pragma once
// The progress inside one entry. An archive rebuild of gigabytes or a large patch is one entry,
// and the bar would stand still for its whole length: while the entry is applied, the work done
// on the worker's thread (digests, the patched file, the rebuilt archive) is posted as
// NOTICE_PROGRESS notices, throttled by the job's progressNoticeMs.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/PatchJob.h"
#include "patching/WorkReport.h"

namespace orv {

// How many bytes the entry is expected to take in all: every pass over the target and over the
// result. An estimate, from the new size in a delta's header or from the archive as it is; 0
// for entries that do no such work.
uint64_t ExpectedEntryWork(const PatchJob& job, const PatchEntry& entry, int32_t payloadOffset);

// Listens on the worker's thread while it lives.
class EntryProgress : public WorkListener {
  public:
    // share: what the entry's notices carry (ProgressShares). posts false: the entry's work is
    // counted, but no notice is posted for it.
    EntryProgress(const PatchJob& job, const PatchEntry& entry, int32_t payloadOffset, int32_t share,
                  bool posts = true);
    void Done(uint64_t bytes) override;

  private:
    using Clock = std::chrono::steady_clock;

    const PatchJob& job_;
    const PatchEntry& entry_;
    int32_t payloadOffset_;
    int32_t share_;
    bool posts_;
    std::string name_;
    std::optional<uint64_t> expected_;
    uint64_t done_ = 0;
    uint64_t sinceClockRead_ = 0;
    int32_t lastPosted_ = -1;
    Clock::time_point nextNotice_;
    ScopedWorkListener listening_;
};

}  // namespace orv
