#include "engine/archive/DatArchiveDeltas.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <system_error>
#include <utility>

#include "engine/DetailCodes.h"
#include "patching/apply/DeltaApply.h"
#include "platform/CrashHandlerStack.h"

namespace orv {
namespace {

// How far the makers may run ahead, in bytes of members made and not yet written: enough to
// keep them busy while the writer copies a long run of kept members, small beside the copy
// buffers. The member the writer waits for is always let through, however large.
constexpr size_t kMadeAheadBytes = size_t{1} << 20;
// Memory of members written is kept for the next ones up to this much: fresh memory for every
// member would be faulted in anew each time.
constexpr size_t kSpareBytes = kMadeAheadBytes;
// Two makers keep ahead of a writer that copies at the speed of the disk; more only hold memory.
constexpr unsigned kMostMakers = 2;

}  // namespace

DeltaMembersAhead::DeltaMembersAhead(const DatSubTableCursor& checkedTable, const ArchiveMemberLookup& lookup,
                                     const std::string& packagePath, const std::string& oldArchivePath,
                                     const ArchiveReader& oldArchive)
    : lookup_(lookup) {
    const unsigned makers = std::clamp(std::thread::hardware_concurrency(), 1u, kMostMakers);
    for (unsigned i = 0; i < makers; ++i) {
        auto maker = std::make_unique<Maker>();
        maker->index = i;
        maker->old = SecondReader(oldArchivePath, oldArchive);
        maker->package = OpenFile(packagePath, "rb");
        maker->tableOpen = OpenCheckedDatSubTable(packagePath, checkedTable, maker->table);
        makers_.push_back(std::move(maker));
    }
    for (auto& maker : makers_) {
        try {
            maker->thread = std::thread(WithCrashHandlerStack([this, &maker = *maker] {
                MakeAhead(maker);
                ReleaseDeltaThreadState();
            }));
        } catch (const std::system_error&) {
            break;  // as many makers as there are threads to be had
        }
    }
    const size_t started = static_cast<size_t>(
        std::count_if(makers_.begin(), makers_.end(), [](const auto& maker) { return maker->thread.joinable(); }));
    threaded_ = started > 0;
    std::lock_guard<Mutex> lock(mutex_);
    stride_ = std::max<size_t>(started, 1);  // without a thread, Next makes each member itself
    go_ = true;
    changed_.notify_all();
}

DeltaMembersAhead::~DeltaMembersAhead() {
    {
        std::lock_guard<Mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    for (auto& maker : makers_)
        if (maker->thread.joinable()) maker->thread.join();
}

// The sub-entry's bytes in the new archive, made as the rebuild has always made them: the checks
// in the same order, with the same codes.
int32_t DeltaMembersAhead::Make(Maker& maker, const DatSubEntry& sub, int64_t blockPosition,
                                DeltaMember& member) {
    const MemberPlace* oldRecord = sub.method == Diff ? lookup_.Find(sub.record.name) : nullptr;
    if (sub.method == Diff && (oldRecord == nullptr || !MemberFits(maker.old, *oldRecord)))
        return DAT_ERR_EXTRACT;
    if (sub.deltaSize == 0) return 0;  // an empty block adds nothing
    if (sub.method == Diff && !ReadMember(maker.old, *oldRecord, maker.oldBytes)) return DAT_ERR_EXTRACT;
    if (sub.method == Add) maker.oldBytes.clear();
    try {
        maker.patch.resize(static_cast<size_t>(sub.deltaSize));
    } catch (const std::bad_alloc&) {
        return DAT_ERR_SUBTABLE;
    }
    std::FILE* package = maker.package.get();
    if (!SeekFileTo(package, blockPosition) ||
        std::fread(maker.patch.data(), 1, maker.patch.size(), package) != maker.patch.size())
        return DAT_ERR_SUBTABLE;
    const DeltaResult result = ApplyDeltaInMemory(maker.oldBytes.data(), maker.oldBytes.size(),
                                                  maker.patch.data(), maker.patch.size(), member.bytes);
    if (result.ok()) return 0;
    member.messages = DeltaErrorText(result);
    return DAT_FAILED;
}

// Makes the maker's next member and gives its number; false when it has none left.
bool DeltaMembersAhead::MakeNext(Maker& maker, DeltaMember& member, uint64_t& ordinal) {
    member.messages.clear();
    member.bytes.clear();
    DatSubEntry sub;
    int64_t blockPosition = 0;
    for (;;) {
        const SubEntryRead read =
            maker.tableOpen ? NextDatSubEntry(maker.table, sub, blockPosition) : SubEntryRead::Failed;
        if (read == SubEntryRead::End) return false;
        if (read == SubEntryRead::Failed) {
            // The sub-table cannot be read on: the next member this maker is to make fails, and
            // the rebuild with it when the writer comes to it.
            ordinal = maker.nextOrdinal + (maker.index + stride_ - maker.nextOrdinal % stride_) % stride_;
            member.result = DAT_ERR_SUBTABLE;
            return true;
        }
        if (sub.method == Same) continue;
        // Any other method ends the rebuild there, and nothing behind it is wanted.
        if (sub.method != Diff && sub.method != Add) return false;
        ordinal = maker.nextOrdinal++;
        if (ordinal % stride_ != maker.index) continue;  // another maker's
        member.result = Make(maker, sub, blockPosition, member);
        return true;
    }
}

void DeltaMembersAhead::MakeAhead(Maker& maker) {
    {
        std::unique_lock<Mutex> lock(mutex_);
        changed_.wait(lock, [&] { return go_ || stop_; });
    }
    for (;;) {
        DeltaMember member;
        {
            std::lock_guard<Mutex> lock(mutex_);
            if (!spare_.empty()) {
                member.bytes = std::move(spare_.back());
                spare_.pop_back();
                spareBytes_ -= member.bytes.capacity();
            }
        }
        uint64_t ordinal = 0;
        const bool made = MakeNext(maker, member, ordinal);
        std::unique_lock<Mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || !made || madeBytes_ < kMadeAheadBytes || ordinal == wanted_; });
        if (stop_) return;
        // After a failed member the rebuild ends: nothing behind it is wanted either.
        maker.finished = !made || member.result != 0;
        if (made) {
            madeBytes_ += member.bytes.size();
            made_.emplace(ordinal, std::move(member));
        }
        lock.unlock();
        changed_.notify_all();
        if (maker.finished) return;
    }
}

bool DeltaMembersAhead::Next(DeltaMember& member) {
    if (!threaded_) {
        uint64_t ordinal = 0;
        return MakeNext(*makers_.front(), member, ordinal);
    }
    std::unique_lock<Mutex> lock(mutex_);
    const Maker& maker = *makers_[wanted_ % stride_];
    changed_.wait(lock, [&] { return made_.count(wanted_) != 0 || maker.finished; });
    const auto found = made_.find(wanted_);
    if (found == made_.end()) return false;
    member = std::move(found->second);
    made_.erase(found);
    madeBytes_ -= member.bytes.size();
    ++wanted_;
    lock.unlock();
    changed_.notify_all();
    return true;
}

void DeltaMembersAhead::GiveBack(DeltaMember& member) {
    if (!threaded_) return;  // the member's memory already serves the next one
    std::lock_guard<Mutex> lock(mutex_);
    const size_t capacity = member.bytes.capacity();
    if (spareBytes_ + capacity > kSpareBytes) return;
    spare_.push_back(std::move(member.bytes));
    spareBytes_ += capacity;
}

}  // namespace orv
