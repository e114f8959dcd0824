#include "engine/DatArchiveDeltas.h"

#include <cstdio>
#include <new>
#include <system_error>
#include <utility>

#include "patching/EmbeddedDelta.h"

namespace orv {
namespace {

// How far the maker may run ahead, in bytes of members made and not yet written: enough to keep
// it busy while the writer copies a long run of kept members, small beside the copy buffers.
// One member is always let through, however large.
constexpr size_t kMadeAheadBytes = size_t{1} << 20;
// Memory of members written is kept for the next ones up to this much: fresh memory for every
// member would be faulted in anew each time.
constexpr size_t kSpareBytes = kMadeAheadBytes;

}  // namespace

DeltaMembersAhead::DeltaMembersAhead(DeltaSources sources) : sources_(std::move(sources)) {
    nextBlockPosition_ = sources_.table->blocksOffset;
    try {
        maker_ = std::thread(&DeltaMembersAhead::MakeAhead, this);
    } catch (const std::system_error&) {
        // No thread to be had: Next makes each member itself.
    }
}

DeltaMembersAhead::~DeltaMembersAhead() {
    if (!maker_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    maker_.join();
}

// The sub-entry's bytes in the new archive, made as the rebuild has always made them: the checks
// in the same order, with the same codes.
int32_t DeltaMembersAhead::Make(const DatSubEntry& sub, int64_t blockPosition, DeltaMember& member) {
    const DatIndexRecord* oldRecord = sub.method == Diff ? sources_.lookup->Find(sub.record.name) : nullptr;
    if (sub.method == Diff && (oldRecord == nullptr || !MemberFits(sources_.old, *oldRecord)))
        return DAT_ERR_EXTRACT;
    if (sub.deltaSize == 0) return 0;  // an empty block adds nothing
    if (sub.method == Diff && !ReadMember(sources_.old, *oldRecord, oldBytes_)) return DAT_ERR_EXTRACT;
    if (sub.method == Add) oldBytes_.clear();
    try {
        patch_.resize(static_cast<size_t>(sub.deltaSize));
    } catch (const std::bad_alloc&) {
        return DAT_ERR_SUBTABLE;
    }
    std::FILE* package = sources_.package.get();
    if (package == nullptr || std::fseek(package, blockPosition, SEEK_SET) != 0 ||
        std::fread(patch_.data(), 1, patch_.size(), package) != patch_.size())
        return DAT_ERR_SUBTABLE;
    if (ApplyDeltaInMemory(oldBytes_.data(), oldBytes_.size(), patch_.data(), patch_.size(), member.bytes,
                           member.messages) != 0)
        return DAT_FAILED;
    return 0;
}

bool DeltaMembersAhead::MakeNext(DeltaMember& member) {
    const std::vector<DatSubEntry>& records = sources_.table->records;
    while (nextSub_ < records.size()) {
        const DatSubEntry& sub = records[nextSub_++];
        const int64_t blockPosition = nextBlockPosition_;
        nextBlockPosition_ += sub.deltaSize;
        if (sub.method == Same) continue;
        // Any other method ends the rebuild there, and nothing behind it is wanted.
        if (sub.method != Diff && sub.method != Add) return false;
        member.messages.clear();
        member.bytes.clear();
        member.result = Make(sub, blockPosition, member);
        return true;
    }
    return false;
}

void DeltaMembersAhead::MakeAhead() {
    for (;;) {
        DeltaMember member;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!spare_.empty()) {
                member.bytes = std::move(spare_.back());
                spare_.pop_back();
                spareBytes_ -= member.bytes.capacity();
            }
        }
        const bool made = MakeNext(member);
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || madeBytes_ < kMadeAheadBytes; });
        if (stop_) return;
        // After a failed member the rebuild ends: nothing behind it is wanted either.
        const bool last = !made || member.result != 0;
        if (made) {
            madeBytes_ += member.bytes.size();
            made_.push_back(std::move(member));
        }
        finished_ = last;
        lock.unlock();
        changed_.notify_all();
        if (last) return;
    }
}

bool DeltaMembersAhead::Next(DeltaMember& member) {
    if (!maker_.joinable()) return MakeNext(member);
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !made_.empty() || finished_; });
    if (made_.empty()) return false;
    member = std::move(made_.front());
    made_.pop_front();
    madeBytes_ -= member.bytes.size();
    lock.unlock();
    changed_.notify_all();
    return true;
}

void DeltaMembersAhead::GiveBack(DeltaMember& member) {
    if (!maker_.joinable()) return;  // the member's memory already serves the next one
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t capacity = member.bytes.capacity();
    if (spareBytes_ + capacity > kSpareBytes) return;
    spare_.push_back(std::move(member.bytes));
    spareBytes_ += capacity;
}

}  // namespace orv
