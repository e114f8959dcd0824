#include "engine/PatchWorker.h"

#include <memory>
#include <string>
#include <utility>

#include "engine/ChangedDirectories.h"
#include "engine/EntryApplication.h"
#include "engine/EntryProgress.h"
#include "engine/PendingReplacements.h"
#include "package/PayloadOffsets.h"
#include "patching/apply/EmbeddedDelta.h"
#include "patching/apply/FileDigest.h"
#include "platform/ConfinedDirectory.h"

namespace orv {

int32_t PatchWorkerProc(std::unique_ptr<PatchJob> job) {
    // No file operation of the update follows a link below the install directory.
    ConfineToDirectory(job->installDir);
    bool failed = false;
    int32_t payloadOffset = job->dataOffset;
    ChangedDirectories changed;
    PendingReplacements pending;
    for (int32_t i = 0; i < job->entryCount; ++i) {
        const PatchEntry& entry = job->entries[i];
        const bool last = i == job->entryCount - 1;
        const std::string name = FieldText(entry.name);
        const std::string target = job->installDir + name;
        const bool writesScratch = WritesScratchFile(entry);
        const bool waits = writesScratch && !last && entry.payloadSize <= kWaitingPayloadMax;
        // What waits is put in place before an entry that cannot wait with it, or that works on
        // a file that waits.
        if (!pending.Empty() && (!waits || pending.Holds(target))) failed |= pending.PutInPlace(*job);
        // The last entry rewrites the client's version file: after any failure it is held
        // back, so that the client keeps its old version and the same patcher runs again.
        if (last && failed) break;
        // Before the version file, everything else the update wrote reaches the disk: a power
        // cut must not leave a client that claims the new version with old files.
        if (last) changed.FlushAll();
        EntryOutcome outcome;
        {
            // Moves the entry's share of the bar as it works; not while notices of earlier entries
            // wait, whose shares the bar has yet to pass.
            EntryProgress progress(*job, entry, payloadOffset, pending.Empty());
            outcome = ApplyEntry(*job, entry, payloadOffset);
        }
        if (TouchesFiles(entry.method)) changed.Add(job->installDir, name);
        if (outcome.post) {
            auto notice = std::make_unique<PatchNotice>();
            notice->name = name;
            notice->status = outcome.status;
            notice->detail = outcome.detail;
            if (writesScratch) {
                pending.Add(std::move(notice), std::move(outcome.unplaced), target, entry.payloadSize);
                if (!waits || pending.Full()) failed |= pending.PutInPlace(*job);
            } else {
                if (outcome.status != NOTICE_OK) failed = true;
                job->postNotice(std::move(notice));
            }
        }
        payloadOffset = NextPayloadOffset(payloadOffset, entry.payloadSize);
    }
    if (!pending.Empty()) pending.PutInPlace(*job);
    changed.FlushAll();
    // Once the last notice is posted the process may end at any moment.
    ReleaseDigestThreadState();
    ReleaseDeltaThreadState();
    auto done = std::make_unique<PatchNotice>();
    done->status = NOTICE_DONE;
    job->postNotice(std::move(done));
    job.reset();
    return 0;
}

}  // namespace orv
