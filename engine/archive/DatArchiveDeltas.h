#pragma once
// The patched and added members of a rebuild, made from their deltas ahead of the writer on
// threads of their own: decoding the deltas is most of a rebuild's work beyond the copying, and
// the two go on side by side. The members come out in sub-table order, each with the result
// and the applier's diagnostics that making it gave, so that the rebuild fails at the same member,
// with the same code and the same messages, as when it made each member itself when it came to it.
// Not part of the engine's interface.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/archive/ArchiveMemberLookup.h"
#include "engine/archive/DatArchiveFile.h"
#include "package/DatSubTableCursor.h"
#include "platform/Sync.h"

namespace orv {

// One patched or added member as it goes to the new archive.
struct DeltaMember {
    int32_t result = 0;    // 0, or the rebuild's code for this member
    std::string messages;  // what the delta applier had to say, to be printed in the member's turn
    std::vector<uint8_t> bytes;
};

class DeltaMembersAhead {
  public:
    // The lookup is only read, and must outlive this. Each thread that makes members reads the
    // checked sub-table, the package and the old archive through handles of its own.
    DeltaMembersAhead(const DatSubTableCursor& checkedTable, const ArchiveMemberLookup& lookup,
                      const std::string& packagePath, const std::string& oldArchivePath,
                      const ArchiveReader& oldArchive);
    DeltaMembersAhead(const DeltaMembersAhead&) = delete;
    DeltaMembersAhead& operator=(const DeltaMembersAhead&) = delete;
    // Stops the making of members that are no longer wanted.
    ~DeltaMembersAhead();

    // The next Diff or Add member of the sub-table; false when there is none. Waits for it when it
    // is not made yet. (Without a thread to make members, it makes the member now.)
    bool Next(DeltaMember& member);
    // A member's memory, written out, for a later member.
    void GiveBack(DeltaMember& member);

  private:
    // One walk through the sub-table that makes every stride-th Diff or Add member, from its own
    // handles on the package and the old archive.
    struct Maker {
        size_t index = 0;  // makes the members whose number leaves this remainder
        ArchiveReader old;
        File package;  // for the data blocks
        DatSubTableCursor table;
        bool tableOpen = false;
        std::vector<uint8_t> oldBytes, patch;
        uint64_t nextOrdinal = 0;    // the number of the next Diff or Add member it meets
        bool finished = false;       // it has made all it will
        std::thread thread;
    };

    bool MakeNext(Maker& maker, DeltaMember& member, uint64_t& ordinal);
    int32_t Make(Maker& maker, const DatSubEntry& sub, int64_t blockPosition, DeltaMember& member);
    void MakeAhead(Maker& maker);

    const ArchiveMemberLookup& lookup_;
    std::vector<std::unique_ptr<Maker>> makers_;
    size_t stride_ = 1;  // how many makers share the members; member k is made by maker k % stride_
    bool threaded_ = false;

    Mutex mutex_;
    ConditionVariable changed_;
    bool go_ = false;  // set once the makers are all started
    bool stop_ = false;
    std::map<uint64_t, DeltaMember> made_;  // by member number
    uint64_t wanted_ = 0;                   // the number of the member the writer takes next
    size_t madeBytes_ = 0;
    std::vector<std::vector<uint8_t>> spare_;
    size_t spareBytes_ = 0;
};

}  // namespace orv
