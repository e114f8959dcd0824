#pragma once
// The patched and added members of a rebuild, made from their deltas ahead of the writer on a
// thread of their own: decoding the deltas is most of a rebuild's work beyond the copying, and
// the two go on side by side. The members come out in sub-table order, each with the result
// and the applier's diagnostics that making it gave, so that the rebuild fails at the same member,
// with the same code and the same messages, as when it made each member itself when it came to it.
// Not part of the engine's interface.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/DatArchive.h"
#include "engine/DatArchiveFile.h"
#include "package/PackageReader.h"

namespace orv {

// One patched or added member as it goes to the new archive.
struct DeltaMember {
    int32_t result = 0;    // 0, or the rebuild's code for this member
    std::string messages;  // what the delta applier had to say, to be printed in the member's turn
    std::vector<uint8_t> bytes;
};

// What the deltas are made from. The handles are the maker's own; the sub-table and the lookup
// are only read, and must outlive the maker.
struct DeltaSources {
    const DatSubTableRecords* table = nullptr;
    const ArchiveMemberLookup* lookup = nullptr;
    ArchiveReader old;
    File package;
};

class DeltaMembersAhead {
  public:
    explicit DeltaMembersAhead(DeltaSources sources);
    DeltaMembersAhead(const DeltaMembersAhead&) = delete;
    DeltaMembersAhead& operator=(const DeltaMembersAhead&) = delete;
    // Stops the making of members that are no longer wanted.
    ~DeltaMembersAhead();

    // The next Diff or Add member of the sub-table; false when there is none. Waits for it when it
    // is not made yet. (Without a thread of its own, it makes the member now.)
    bool Next(DeltaMember& member);
    // A member's memory, written out, for a later member.
    void GiveBack(DeltaMember& member);

  private:
    bool MakeNext(DeltaMember& member);
    int32_t Make(const DatSubEntry& sub, int64_t blockPosition, DeltaMember& member);
    void MakeAhead();

    DeltaSources sources_;
    size_t nextSub_ = 0;            // the maker's place in the sub-table
    int64_t nextBlockPosition_ = 0; // and where that sub-entry's data block lies in the package
    std::vector<uint8_t> oldBytes_, patch_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<DeltaMember> made_;
    size_t madeBytes_ = 0;
    std::vector<std::vector<uint8_t>> spare_;
    size_t spareBytes_ = 0;
    bool finished_ = false;  // the maker has made all it will
    bool stop_ = false;
    std::thread maker_;
};

}  // namespace orv
