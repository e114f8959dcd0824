#include "engine/EntryApplication.h"

#include <atomic>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "engine/archive/DatArchiveExpand.h"
#include "engine/archive/DatArchiveRebuild.h"
#include "package/EntryNames.h"
#include "package/ExpandCommands.h"
#include "patching/apply/EmbeddedDelta.h"
#include "patching/apply/FileDigest.h"
#include "platform/ConfinedDirectory.h"
#include "platform/CrashHandlerStack.h"
#include "platform/FileAttributes.h"
#include "platform/FileSystem.h"

namespace orv {
namespace {

EntryOutcome Failed(int32_t status, int32_t detail = 0) {
    return {true, status, detail, {}, {}};
}

// A failed delta: the entry fails with DELTA_FAILED, whatever the reason, and the console is told
// the reason.
EntryOutcome DeltaFailed(const DeltaResult& result) {
    EntryOutcome outcome = Failed(NOTICE_APPLY_FAILED, DELTA_FAILED);
    outcome.messages = DeltaErrorText(result);
    return outcome;
}

// Whether the file the applier has just written has the new content: by the digest taken as it
// was written, or, when the applier could not take one, by reading it back.
bool WrittenMatches(const PatchJob& job, const PatchEntry& entry, const std::string& target,
                    const std::optional<Md5Digest>& written) {
    if (written) return CompareDigests(*written, entry.newMd5) == 0;
    return job.fileMatchesDigest(target, entry.newMd5);
}

// The new content, written under a scratch name, is checked against newMd5 before anything
// puts it in place: a result that does not match is removed, and the target keeps what it had.
EntryOutcome CheckWritten(const PatchJob& job, const PatchEntry& entry, UnplacedFile unplaced,
                          const std::optional<Md5Digest>& written) {
    if (!WrittenMatches(job, entry, unplaced.scratch, written)) {
        unplaced.open.Close();  // Windows removes no file that is open without sharing its deletion
        RemoveFile(unplaced.scratch);
        return Failed(NOTICE_NEW_MISMATCH);
    }
    EntryOutcome done;
    done.unplaced = std::move(unplaced);
    return done;
}

// Replaces or adds the target (a patch against an empty old image).
EntryOutcome ApplyDelta(const PatchJob& job, const PatchEntry& entry, const std::string& target,
                        int32_t payloadOffset, File* package) {
    std::optional<Md5Digest> written;
    UnplacedFile unplaced;
    EmbeddedDeltaJob delta;
    delta.newPath = target;
    delta.container = job.packagePath;
    delta.openContainer = package;
    delta.offset = payloadOffset;
    delta.size = entry.payloadSize;
    delta.written = &written;
    delta.unplaced = &unplaced;
    const DeltaResult result = ApplyEmbeddedDelta(delta);
    if (!result.ok()) return DeltaFailed(result);
    return CheckWritten(job, entry, std::move(unplaced), written);
}

// The target does not have the old content: it stays untouched, and counts as done when it
// already has the new content.
EntryOutcome OldMismatch(const PatchJob& job, const PatchEntry& entry, const std::string& target) {
    if (job.fileMatchesDigest(target, entry.newMd5)) return {};
    return Failed(NOTICE_OLD_MISMATCH);
}

// Whether the target has the old content, checked on a thread of its own beside the entry's work
// when beside is true (a small entry takes less than starting a thread), or else when asked. A
// target found not to be the old version sets notOld, when given, so that the work can stop.
std::future<bool> CheckOldDigest(const PatchJob& job, const PatchEntry& entry, const std::string& target,
                                 bool beside, std::atomic<bool>* notOld = nullptr) {
    const auto checkOld = [&job, &entry, &target, notOld] {
        const bool matches = job.fileMatchesDigest(target, entry.oldMd5);
        if (!matches && notOld != nullptr) *notOld = true;
        return matches;
    };
    try {
        if (beside) return std::async(std::launch::async, WithCrashHandlerStack(checkOld));
    } catch (const std::system_error&) {
        // no thread to spare: checked when asked
    }
    return std::async(std::launch::deferred, checkOld);
}

// Patches the target, checking its old digest while a large patch is read, decoded and written
// under its scratch name; nothing is put in place before that check has passed.
EntryOutcome ApplyDiff(const PatchJob& job, const PatchEntry& entry, const std::string& target,
                       int32_t payloadOffset, File* package) {
    // A target that is not the old version (most often one a run before has already patched)
    // stops the work at once.
    std::atomic<bool> notOld{false};
    const bool large = entry.payloadSize > kWaitingPayloadMax;
    std::future<bool> oldCheck = CheckOldDigest(job, entry, target, large, &notOld);
    // A small file's digest is taken from what the patch read of it, without opening it again;
    // when that could not be had, the target is read as for a large one.
    std::optional<Md5Digest> oldDigest;
    std::optional<bool> oldMatches;
    const auto mayWrite = [&] {
        oldMatches = oldDigest ? CompareDigests(*oldDigest, entry.oldMd5) == 0 : oldCheck.get();
        return *oldMatches;
    };
    std::optional<Md5Digest> written;
    UnplacedFile unplaced;
    EmbeddedDeltaJob delta;
    delta.oldPath = target;
    delta.newPath = target;
    delta.container = job.packagePath;
    delta.openContainer = package;
    delta.offset = payloadOffset;
    delta.size = entry.payloadSize;
    delta.mayWrite = mayWrite;
    delta.abandon = &notOld;
    delta.written = &written;
    delta.unplaced = &unplaced;
    if (!large) delta.oldDigest = &oldDigest;
    const DeltaResult result = ApplyEmbeddedDelta(delta);
    if (!oldMatches) oldMatches = oldCheck.get();  // the patch failed before it was asked
    // What the patch had to say before the old file was found wanting is said all the same.
    const std::string messages = DeltaErrorText(result);
    if (!*oldMatches) {
        EntryOutcome outcome = OldMismatch(job, entry, target);
        outcome.messages = messages;
        return outcome;
    }
    if (!result.ok()) return DeltaFailed(result);
    return CheckWritten(job, entry, std::move(unplaced), written);
}

// A rebuild that succeeded is verified whole and put in the target's place.
EntryOutcome PutRebuildInPlace(const PatchJob& job, const PatchEntry& entry, const std::string& target,
                               const std::string& rebuilt, int32_t result, const RebuildTakings& takings) {
    if (result != 0) return Failed(NOTICE_APPLY_FAILED, result);
    const bool verified = takings.written ? CompareDigests(*takings.written, entry.newMd5) == 0
                                          : job.fileMatchesDigest(rebuilt, entry.newMd5);
    if (!verified) {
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

// Rebuilds the archive beside the target (flushed to the disk by the rebuild), verifies the
// whole rebuild, and only then puts it in the target's place, in one rename that replaces the
// old archive. Until that rename succeeds the client's archive is untouched. The old archive's
// digest is taken while the rebuild runs; what the rebuild has to say is held back until that
// digest has passed, so that an archive that is not the old version is reported just as if no
// rebuild had started. A rebuild that fails removes itself; one that is not verified or cannot be
// put in place is removed here, since the old archive stands whole and the rebuild would only
// hold the space.
EntryOutcome SwapArchive(const PatchJob& job, const PatchEntry& entry, const std::string& target,
                         int32_t payloadOffset) {
    const std::string rebuilt = target + "_tmp";
    // An archive that is not the old version (most often one a run before has already updated)
    // stops the rebuild at once.
    std::atomic<bool> notOld{false};
    std::future<bool> oldCheck = CheckOldDigest(job, entry, target, true, &notOld);
    RebuildTakings takings;
    const int32_t result = UpdateDatArchive(rebuilt, target, job, payloadOffset, takings, &notOld);
    if (!oldCheck.get()) {
        if (result == 0) RemoveFile(rebuilt);
        return OldMismatch(job, entry, target);
    }
    EntryOutcome outcome = PutRebuildInPlace(job, entry, target, rebuilt, result, takings);
    outcome.messages = std::move(takings.messages);
    return outcome;
}

// A file that a program had loaded is renamed aside while its new version takes its place
// (ReplaceFile). A power cut between the two renames leaves it under the aside name only: it is
// taken back, and the entry is applied to it as if nothing had happened.
bool TakeBackMovedAside(const std::string& target) {
    const std::string aside = target + kMovedAsideSuffix;
    return PathExists(aside) && ReplaceFile(aside, target);
}

}  // namespace

bool TouchesFiles(int32_t method) {
    return method == Diff || method == Replace || method == Add || method == Delete || method == Dat;
}

EntryOutcome ApplyEntry(const PatchJob& job, const PatchEntry& entry, int32_t payloadOffset, File* package) {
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
        if (!job.fileExists(target) && !TakeBackMovedAside(target)) return Failed(NOTICE_FILE_MISSING);
    }
    // A patched file's old digest is checked while its patch is decoded, in ApplyDiff, and an
    // archive's while it is rebuilt, in SwapArchive.
    const bool checkedWhileApplying = (entry.method == Diff || entry.method == Dat) && !expand;
    if (CarriesOldDigest(entry.method) && !checkedWhileApplying) {
        if (!job.fileMatchesDigest(target, entry.oldMd5)) return OldMismatch(job, entry, target);
    }
    if (expand) {
        const int32_t result = ExpandDatArchive(job, expandedArchive);
        return result == 0 ? EntryOutcome{} : Failed(NOTICE_EXPAND_FAILED, result);
    }
    // A read-only client file could be neither replaced nor deleted on Windows.
    if (TouchesFiles(entry.method)) AllowReplacingFile(target);
    switch (entry.method) {
        case Diff:
            return ApplyDiff(job, entry, target, payloadOffset, package);
        case Replace:
        case Add:
            return ApplyDelta(job, entry, target, payloadOffset, package);
        case Delete:
            // A file that is already gone is fine; one that is still there is a failure, so that
            // the version is held back and a later run deletes it.
            if (!RemoveFileIfPresent(target)) return Failed(NOTICE_APPLY_FAILED, DETAIL_DELETE_FAILED);
            return {};
        case Dat:
            return SwapArchive(job, entry, target, payloadOffset);
        default:
            // Same, and codes the patcher does not know: nothing done, nothing posted.
            return {false, NOTICE_OK, 0, {}, {}};
    }
}

bool WritesScratchFile(const PatchEntry& entry) {
    const bool writes = entry.method == Diff || entry.method == Replace || entry.method == Add;
    return writes && ExpandedArchiveName(FieldText(entry.name)).empty();
}

}  // namespace orv
