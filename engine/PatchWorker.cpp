#include "engine/PatchWorker.h"

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "engine/ChangedDirectories.h"
#include "engine/EntryProgress.h"
#include "engine/archive/DatArchiveExpand.h"
#include "engine/archive/DatArchiveRebuild.h"
#include "package/EntryNames.h"
#include "package/ExpandCommands.h"
#include "package/PayloadOffsets.h"
#include "patching/apply/EmbeddedDelta.h"
#include "patching/apply/FileDigest.h"
#include "platform/ConfinedDirectory.h"
#include "platform/FileAttributes.h"
#include "platform/FileSystem.h"

namespace orv {
namespace {

bool TouchesFiles(int32_t method) {
    return method == Diff || method == Replace || method == Add || method == Delete || method == Dat;
}

// What happened to one entry: a status to post, or nothing to post at all.
struct Outcome {
    bool post = true;
    int32_t status = NOTICE_OK;
    int32_t detail = 0;
};

Outcome Failed(int32_t status, int32_t detail = 0) {
    return {true, status, detail};
}

// Whether the file the applier has just written has the new content: by the digest taken as it
// was written, or, when the applier could not take one, by reading it back.
bool WrittenMatches(const PatchJob& job, const PatchEntry& entry, const std::string& target,
                    const std::optional<Md5Digest>& written) {
    if (written) return CompareDigests(*written, entry.newMd5) == 0;
    return job.fileMatchesDigest(target, entry.newMd5);
}

// Replaces or adds the target (a patch against an empty old image), then checks the result
// against newMd5.
Outcome ApplyDelta(const PatchJob& job, const PatchEntry& entry, const std::string& target,
                   int32_t payloadOffset) {
    std::optional<Md5Digest> written;
    const int result = ApplyEmbeddedDelta({"", "", target, job.packagePath, std::to_string(payloadOffset),
                                           std::to_string(entry.payloadSize)},
                                          nullptr, &written);
    if (result != 0) return Failed(NOTICE_APPLY_FAILED, result);
    if (!WrittenMatches(job, entry, target, written)) return Failed(NOTICE_NEW_MISMATCH);
    return {};
}

// The target does not have the old content: it stays untouched, and counts as done when it
// already has the new content.
Outcome OldMismatch(const PatchJob& job, const PatchEntry& entry, const std::string& target) {
    if (job.fileMatchesDigest(target, entry.newMd5)) return {};
    return Failed(NOTICE_OLD_MISMATCH);
}

// Patches the target in place, checking its old digest on a thread of its own while the patch is
// read and decoded; nothing is written before that check has passed.
Outcome ApplyDiff(const PatchJob& job, const PatchEntry& entry, const std::string& target, int32_t payloadOffset) {
    const auto checkOld = [&job, &entry, &target] { return job.fileMatchesDigest(target, entry.oldMd5); };
    std::future<bool> oldCheck;
    try {
        oldCheck = std::async(std::launch::async, checkOld);
    } catch (const std::system_error&) {
        oldCheck = std::async(std::launch::deferred, checkOld);  // no thread to spare: checked when asked
    }
    std::optional<bool> oldMatches;
    const auto mayWrite = [&] {
        oldMatches = oldCheck.get();
        return *oldMatches;
    };
    std::optional<Md5Digest> written;
    const int result = ApplyEmbeddedDelta({"", target, target, job.packagePath, std::to_string(payloadOffset),
                                           std::to_string(entry.payloadSize)},
                                          mayWrite, &written);
    if (!oldMatches) oldMatches = oldCheck.get();  // the patch failed before it was asked
    if (!*oldMatches) return OldMismatch(job, entry, target);
    if (result != 0) return Failed(NOTICE_APPLY_FAILED, result);
    if (!WrittenMatches(job, entry, target, written)) return Failed(NOTICE_NEW_MISMATCH);
    return {};
}

// Rebuilds the archive beside the target (flushed to the disk by the rebuild), verifies the
// whole rebuild, and only then puts it in the target's place, in one rename that replaces the
// old archive. Until that rename succeeds the client's archive is untouched. A rebuild that
// fails removes itself; one that is not verified or cannot be put in place is removed here,
// since the old archive stands whole and the rebuild would only hold the space.
Outcome SwapArchive(const PatchJob& job, const PatchEntry& entry, const std::string& target,
                    int32_t payloadOffset) {
    const std::string rebuilt = target + "_tmp";
    const int32_t result = UpdateDatArchive(rebuilt, target, job, payloadOffset);
    if (result != 0) return Failed(NOTICE_APPLY_FAILED, result);
    if (!job.fileMatchesDigest(rebuilt, entry.newMd5)) {
        RemoveFile(rebuilt);
        return Failed(NOTICE_NEW_MISMATCH);
    }
    // A scanner or indexer that holds the new archive or the old one for a moment is waited for by
    // the rename itself, with bounded retries; no fixed pause before or after it.
    const bool replaced = ReplaceFile(rebuilt, target);
    if (!replaced) {
        // The rename failed as a whole, so the client's archive still stands: the next run
        // rebuilds from it, and the copy would only hold the disk space.
        if (PathExists(target)) RemoveFile(rebuilt);
        return Failed(NOTICE_SWAP_FAILED);
    }
    return {};
}

Outcome ApplyEntry(const PatchJob& job, const PatchEntry& entry, int32_t payloadOffset) {
    const std::string name = FieldText(entry.name);
    const std::string target = job.installDir + name;
    const std::string expandedArchive = ExpandedArchiveName(name);
    const bool expand = !expandedArchive.empty();

    if (!expand && TouchesFiles(entry.method)) {
        if (!IsSafeEntryName(name)) return Failed(NOTICE_APPLY_FAILED, DETAIL_UNSAFE_NAME);
        // The file operations refuse such a path anyway; asking first gives the failure its reason.
        if (PathCrossesLink(target)) return Failed(NOTICE_APPLY_FAILED, DETAIL_LINKED_PATH);
    }

    // The methods that work from the old file: it must be there, and be the version the package
    // was made from.
    if (CarriesOldDigest(entry.method)) {
        if (!job.fileExists(target)) return Failed(NOTICE_FILE_MISSING);
    }
    // A patched file's old digest is checked while its patch is decoded, in ApplyDiff.
    const bool checkedWhileApplying = entry.method == Diff && !expand;
    if (CarriesOldDigest(entry.method) && !checkedWhileApplying) {
        if (!job.fileMatchesDigest(target, entry.oldMd5)) return OldMismatch(job, entry, target);
    }
    if (expand) {
        const int32_t result = ExpandDatArchive(job, expandedArchive);
        return result == 0 ? Outcome{} : Failed(NOTICE_EXPAND_FAILED, result);
    }
    // A read-only client file could be neither replaced nor deleted on Windows.
    if (TouchesFiles(entry.method)) AllowReplacingFile(target);
    switch (entry.method) {
        case Diff:
            return ApplyDiff(job, entry, target, payloadOffset);
        case Replace:
        case Add:
            return ApplyDelta(job, entry, target, payloadOffset);
        case Delete:
            // A file that is already gone is fine; one that is still there is a failure, so that
            // the version is held back and a later run deletes it.
            if (!RemoveFileIfPresent(target)) return Failed(NOTICE_APPLY_FAILED, DETAIL_DELETE_FAILED);
            return {};
        case Dat:
            return SwapArchive(job, entry, target, payloadOffset);
        default:
            return {false};  // Same, and codes the patcher does not know: nothing done, nothing posted
    }
}

}  // namespace

int32_t PatchWorkerProc(std::unique_ptr<PatchJob> job) {
    // No file operation of the update follows a link below the install directory.
    ConfineToDirectory(job->installDir);
    bool failed = false;
    int32_t payloadOffset = job->dataOffset;
    ChangedDirectories changed;
    for (int32_t i = 0; i < job->entryCount; ++i) {
        // The last entry rewrites the client's version file: after any failure it is held
        // back, so that the client keeps its old version and the same patcher runs again.
        if (i == job->entryCount - 1 && failed) break;
        // Before the version file, everything else the update wrote reaches the disk: a power
        // cut must not leave a client that claims the new version with old files.
        if (i == job->entryCount - 1) changed.FlushAll();
        const PatchEntry& entry = job->entries[i];
        Outcome outcome;
        {
            EntryProgress progress(*job, entry, payloadOffset);  // moves the entry's share of the bar as it works
            outcome = ApplyEntry(*job, entry, payloadOffset);
        }
        if (TouchesFiles(entry.method)) changed.Add(job->installDir, FieldText(entry.name));
        if (outcome.post) {
            auto notice = std::make_unique<PatchNotice>();
            notice->name = FieldText(entry.name);
            notice->status = outcome.status;
            notice->detail = outcome.detail;
            if (outcome.status != NOTICE_OK) failed = true;
            job->postNotice(std::move(notice));
        }
        payloadOffset = NextPayloadOffset(payloadOffset, entry.payloadSize);
    }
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
