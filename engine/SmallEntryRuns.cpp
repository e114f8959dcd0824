#include "engine/SmallEntryRuns.h"

#include <atomic>
#include <new>
#include <utility>

#include "engine/EntryProgress.h"
#include "patching/apply/DeltaApply.h"
#include "patching/apply/FileDigest.h"

namespace orv {
namespace {

// As many as wait together at most: a run is one batch to put in place.
constexpr int32_t kMostRunEntries = 256;

}  // namespace

bool WaitsWithOthers(const PatchJob& job, int32_t index) {
    const PatchEntry& entry = job.entries[index];
    // The applying threads of a run hold the package open, so that its own file could not be
    // renamed over (or aside) meanwhile: an entry for that file goes on its own.
    const bool isPackage =
        SameFileKey(job.installDir + FieldText(entry.name)) == SameFileKey(job.packagePath);
    return WritesScratchFile(entry) && index != job.entryCount - 1 &&
           entry.payloadSize <= kWaitingPayloadMax && !isPackage;
}

void PlacingInBackground::Start(const PatchJob& job, PendingReplacements& pending) {
    Finish();
    targetKeys_ = pending.TargetKeys();
    placing_ = std::move(pending);
    pending = PendingReplacements();
    handedOver_ = thread_.Start([this, &job] {
        try {
            failedInBackground_ = placing_.PutInPlace(job);
        } catch (const std::bad_alloc&) {
            failedInBackground_ = true;  // the batch stopped short: the version file is held back
        }
    });
    if (!handedOver_) failedAtOnce_ = placing_.PutInPlace(job);
}

bool PlacingInBackground::Finish() {
    bool failed = failedAtOnce_;
    failedAtOnce_ = false;
    if (handedOver_) {
        thread_.Wait();
        failed |= failedInBackground_;
        failedInBackground_ = false;
        handedOver_ = false;
    }
    targetKeys_.clear();
    return failed;
}

void PlacingInBackground::Stop() {
    Finish();
    thread_.Stop();
}

int32_t EndOfSmallRun(const PatchJob& job, int32_t first, const PendingReplacements& pending,
                      const PlacingInBackground& placing) {
    std::set<std::string> targets;
    int32_t end = first;
    while (end < job.entryCount && end - first < kMostRunEntries && WaitsWithOthers(job, end)) {
        const std::string target = job.installDir + FieldText(job.entries[end].name);
        if (pending.Holds(target) || placing.Holds(target) || !targets.insert(SameFileKey(target)).second) break;
        ++end;
    }
    return end;
}

std::vector<EntryOutcome> ApplySmallRun(const PatchJob& job, int32_t first,
                                        const std::vector<int32_t>& payloadOffsets, RunHelper& helper) {
    std::vector<EntryOutcome> results(payloadOffsets.size());
    std::atomic<size_t> next{0};
    const auto applyNext = [&] {
        // Each thread reads the package through one handle for the whole run, rather than
        // opening it by its path for every entry; without it, each entry opens it.
        File package = OpenFile(job.packagePath, "rb");
        for (size_t k = next++; k < results.size(); k = next++) {
            const PatchEntry& entry = job.entries[first + static_cast<int32_t>(k)];
            EntryProgress quiet(job, entry, payloadOffsets[k], 0, false);  // the notices before it wait
            try {
                results[k] = ApplyEntry(job, entry, payloadOffsets[k], package ? &package : nullptr);
            } catch (const std::bad_alloc&) {
                // as when the applier finds no memory: the entry fails, and the update with it
                results[k] = {true, NOTICE_APPLY_FAILED, DELTA_FAILED, {}, {}};
            }
        }
    };
    // The helper's part ends before the results are read: Wait, even when this thread fails.
    const bool helped = helper.Start(applyNext);
    try {
        applyNext();
    } catch (...) {
        if (helped) helper.Wait();
        throw;
    }
    if (helped) helper.Wait();
    return results;
}

}  // namespace orv
