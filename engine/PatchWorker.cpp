#include "engine/PatchWorker.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/ChangedDirectories.h"
#include "engine/EntryApplication.h"
#include "engine/EntryDirectories.h"
#include "engine/EntryProgress.h"
#include "engine/PendingReplacements.h"
#include "engine/ProgressShares.h"
#include "engine/RunHelper.h"
#include "engine/SmallEntryRuns.h"
#include "package/PayloadOffsets.h"
#include "patching/apply/DeltaApply.h"
#include "patching/apply/FileDigest.h"

namespace orv {
namespace {

// Where the update stands between two entries.
struct UpdateState {
    explicit UpdateState(const PatchJob& job)
        : job(job), payloadOffset(job.dataOffset), shares(job.entries, job.entryCount) {}

    const PatchJob& job;
    int32_t payloadOffset;
    ProgressShares shares;
    bool failed = false;  // a notice of failure was posted
    ChangedDirectories changed;
    PendingReplacements pending;   // written and verified, waiting to be put in place
    PlacingInBackground placing;   // being put in place meanwhile
    RunHelper helper;              // applies runs of small entries beside the worker

    // The entry's result, in entry order: posted now, or with the files that wait when it wrote
    // one. What applying it had to say is printed here, or with its file when that waits: the
    // console reads entry by entry.
    void TakeOutcome(const PatchEntry& entry, EntryOutcome outcome) {
        const std::string name = FieldText(entry.name);
        if (TouchesFiles(entry.method)) changed.Add(job.installDir, name);
        if (!outcome.post) return;
        auto notice = std::make_unique<PatchNotice>();
        notice->name = name;
        notice->status = outcome.status;
        notice->detail = outcome.detail;
        notice->share = shares.Of(name);
        if (WritesScratchFile(entry)) {
            pending.Add(std::move(notice), std::move(outcome.unplaced), job.installDir + name,
                        entry.payloadSize, std::move(outcome.messages));
        } else {
            std::fputs(outcome.messages.c_str(), stdout);
            if (notice->status != NOTICE_OK) failed = true;
            job.postNotice(std::move(notice));
        }
    }

    void PutInPlace() {
        failed |= placing.Finish();
        if (!pending.Empty()) failed |= pending.PutInPlace(job);
    }
};

// The run of small entries [first, end): applied two at a time while the files of the run before
// are put in place, then taken in entry order, and their files put in place while the next ones
// are applied.
void ApplyRun(UpdateState& state, int32_t first, int32_t end) {
    std::vector<int32_t> payloadOffsets;
    for (int32_t k = first; k < end; ++k) {
        payloadOffsets.push_back(state.payloadOffset);
        state.payloadOffset = NextPayloadOffset(state.payloadOffset, state.job.entries[k].payloadSize);
    }
    std::vector<EntryOutcome> outcomes = ApplySmallRun(state.job, first, payloadOffsets, state.helper);
    state.failed |= state.placing.Finish();  // its notices come before these
    for (int32_t k = first; k < end; ++k)
        state.TakeOutcome(state.job.entries[k], std::move(outcomes[static_cast<size_t>(k - first)]));
    state.placing.Start(state.job, state.pending);
}

// One entry on its own.
void ApplyAlone(UpdateState& state, int32_t index) {
    const PatchEntry& entry = state.job.entries[index];
    EntryOutcome outcome;
    {
        // Moves the entry's share of the bar as it works; not while notices of earlier entries
        // wait, whose shares the bar has yet to pass.
        EntryProgress progress(state.job, entry, state.payloadOffset, state.shares.Of(FieldText(entry.name)),
                               state.pending.Empty());
        outcome = ApplyEntry(state.job, entry, state.payloadOffset);
    }
    state.TakeOutcome(entry, std::move(outcome));
    if (!WaitsWithOthers(state.job, index) || state.pending.Full()) state.PutInPlace();
    state.payloadOffset = NextPayloadOffset(state.payloadOffset, entry.payloadSize);
}

}  // namespace

int32_t PatchWorkerProc(std::unique_ptr<PatchJob> job) {
    // The folders of every entry first, below the confined install directory.
    EntryDirectories directories(job->installDir);
    for (int32_t i = 0; i < job->entryCount; ++i)
        directories.Create(FieldText(job->entries[i].name));
    UpdateState state(*job);
    bool stopped = false;
    for (int32_t i = 0; i < job->entryCount; ++i) {
        if (job->stopRequested && job->stopRequested()) {
            stopped = true;
            break;
        }
        const bool last = i == job->entryCount - 1;
        const std::string target = job->installDir + FieldText(job->entries[i].name);
        if (WaitsWithOthers(*job, i)) {
            // Two or more small entries in a row are a run; an entry for a file that waits finds
            // it in place.
            const int32_t runEnd = EndOfSmallRun(*job, i, state.pending, state.placing);
            if (runEnd - i >= 2) {
                ApplyRun(state, i, runEnd);
                i = runEnd - 1;
                continue;
            }
            state.failed |= state.placing.Finish();
            if (state.pending.Holds(target)) state.PutInPlace();
        } else {
            // What waits is put in place before an entry that cannot wait with it.
            state.PutInPlace();
        }
        // The last entry rewrites the client's version file: after any failure it is held
        // back, so that the client keeps its old version and the same patcher runs again.
        if (last && state.failed) break;
        // Before the version file, everything else the update wrote reaches the disk: a power
        // cut must not leave a client that claims the new version with old files.
        if (last) state.changed.FlushAll();
        ApplyAlone(state, i);
    }
    state.PutInPlace();
    state.changed.FlushAll();
    FinishFreeingReplacedFiles();
    // Once the last notice is posted the process may end at any moment.
    state.helper.Stop();
    state.placing.Stop();
    ReleaseDigestThreadState();
    ReleaseDeltaThreadState();
    auto done = std::make_unique<PatchNotice>();
    done->status = NOTICE_DONE;
    done->detail = stopped ? DONE_STOPPED : DONE_WHOLE_TABLE;
    job->postNotice(std::move(done));
    job.reset();
    return 0;
}

}  // namespace orv
