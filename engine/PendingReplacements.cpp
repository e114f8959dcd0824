#include "engine/PendingReplacements.h"

#include <cstdio>
#include <utility>

#include "platform/FileSystem.h"

namespace orv {
namespace {

// Bounds on what waits: the files are then flushed a few hundred at a time, and the notices of
// the dialog lag behind by a moment at most.
constexpr size_t kMostWaitingFiles = 256;
constexpr int64_t kMostWaitingPayload = int64_t{16} << 20;

}  // namespace

bool PendingReplacements::Holds(const std::string& target) const {
    const std::string key = SameFileKey(target);
    for (const Waiting& waiting : waiting_)
        if (waiting.targetKey == key) return true;
    return false;
}

std::set<std::string> PendingReplacements::TargetKeys() const {
    std::set<std::string> keys;
    for (const Waiting& waiting : waiting_) keys.insert(waiting.targetKey);
    return keys;
}

void PendingReplacements::Add(std::unique_ptr<PatchNotice> notice, UnplacedFile unplaced, std::string target,
                              int32_t payloadSize, std::string messages) {
    payloadBytes_ += payloadSize > 0 ? payloadSize : 0;
    std::string key = SameFileKey(target);
    waiting_.push_back({std::move(notice), std::move(unplaced), std::move(target), std::move(key), std::move(messages)});
}

bool PendingReplacements::Full() const {
    return waiting_.size() >= kMostWaitingFiles || payloadBytes_ >= kMostWaitingPayload;
}

bool PendingReplacements::PutInPlace(const PatchJob& job) {
    std::vector<UnplacedFile*> scratchFiles;
    for (Waiting& waiting : waiting_)
        if (!waiting.unplaced.scratch.empty()) scratchFiles.push_back(&waiting.unplaced);
    std::vector<bool> flushed;
    FlushUnplacedFiles(scratchFiles, flushed);  // every one closed now
    size_t next = 0;
    for (Waiting& waiting : waiting_) {
        std::fputs(waiting.messages.c_str(), stdout);
        if (waiting.unplaced.scratch.empty()) continue;
        const bool placed = flushed[next++] && ReplaceFile(waiting.unplaced.scratch, waiting.target);
        if (!placed) {
            RemoveFile(waiting.unplaced.scratch);
            std::printf("%s", waiting.target.c_str());  // as the applier says of a file it cannot write
            waiting.notice->status = NOTICE_APPLY_FAILED;
            waiting.notice->detail = DELTA_FAILED;
        }
    }
    // The notices go once the whole batch stands in place, one after the other: the receiver then
    // wakes for the batch rather than for every file.
    bool failed = false;
    for (Waiting& waiting : waiting_) {
        if (!waiting.notice) continue;
        if (waiting.notice->status != NOTICE_OK) failed = true;
        job.postNotice(std::move(waiting.notice));
    }
    waiting_.clear();
    payloadBytes_ = 0;
    return failed;
}

}  // namespace orv
