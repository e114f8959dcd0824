#include "engine/EntryProgress.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "patching/DeltaFormat.h"
#include "platform/FileSystem.h"

namespace orv {
namespace {

// The clock is read once a megabyte of work, not once a block.
constexpr uint64_t kClockReadBytes = 1 << 20;

uint64_t SizeOf(const std::string& path) {
    const File file = OpenFile(path, "rb");
    return file ? static_cast<uint64_t>(std::max<int64_t>(file.Size(), 0)) : 0;
}

// The size of the new file that the entry's delta makes, from the patch's header; 0 when it
// cannot be read.
uint64_t NewSizeOfDelta(const PatchJob& job, const PatchEntry& entry, int32_t payloadOffset) {
    const File package = OpenFile(job.packagePath, "rb");
    if (!package) return 0;
    return static_cast<uint64_t>(
        std::max<int64_t>(ReadDeltaNewSize(package.get(), payloadOffset, entry.payloadSize), 0));
}

}  // namespace

uint64_t ExpectedEntryWork(const PatchJob& job, const PatchEntry& entry, int32_t payloadOffset) {
    switch (entry.method) {
        case Dat:  // the rebuilt archive, about the old one's size; both digests are taken beside it
            return SizeOf(job.installDir + FieldText(entry.name));
        case Diff:  // the patched file, digested as it is written (the old digest runs beside the decoding)
        case Replace:
        case Add:
            return NewSizeOfDelta(job, entry, payloadOffset);
        default:
            return 0;
    }
}

EntryProgress::EntryProgress(const PatchJob& job, const PatchEntry& entry, int32_t payloadOffset,
                             int32_t share, bool posts)
    : job_(job),
      entry_(entry),
      payloadOffset_(payloadOffset),
      share_(share),
      posts_(posts),
      name_(FieldText(entry.name)),
      nextNotice_(Clock::now() + std::chrono::milliseconds(job.progressNoticeMs)),
      listening_(*this) {}

void EntryProgress::Done(uint64_t bytes) {
    if (!posts_) return;
    // Estimated once the entry works on its files, past the checks of its name: no file is
    // opened for an entry that the worker refuses.
    if (!expected_) expected_ = ExpectedEntryWork(job_, entry_, payloadOffset_);
    done_ += bytes;
    sinceClockRead_ += bytes;
    if (*expected_ == 0 || sinceClockRead_ < kClockReadBytes) return;
    sinceClockRead_ = 0;
    const Clock::time_point now = Clock::now();
    if (now < nextNotice_) return;
    nextNotice_ = now + std::chrono::milliseconds(job_.progressNoticeMs);
    // An estimate may run short: the bar then waits just below the entry's end for its notice.
    const auto part = static_cast<int32_t>(std::min<uint64_t>(done_ * kProgressParts / *expected_, kProgressParts - 1));
    if (part == lastPosted_) return;
    lastPosted_ = part;
    auto notice = std::make_unique<PatchNotice>();
    notice->name = name_;
    notice->status = NOTICE_PROGRESS;
    notice->detail = part;
    notice->share = share_;
    job_.postNotice(std::move(notice));
}

}  // namespace orv
