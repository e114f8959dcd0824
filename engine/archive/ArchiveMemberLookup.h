#pragma once
// The members of an old archive by name, as a rebuild and an expand look them up: for each name
// the first record in index order. Built once per archive, record by record as the index is
// read, and compact: a member's name is held once, in a shared run of bytes, beside its place in
// the archive, so that the whole index is never held as records. Not part of the engine's
// interface.

#include <cstdint>
#include <string_view>
#include <vector>

#include "package/PackageRecords.h"

namespace orv {

// Where a member's bytes lie in its archive's data area.
struct MemberPlace {
    int32_t offset = 0;
    int32_t size = 0;
};

MemberPlace PlaceOf(const DatIndexRecord& record);

class ArchiveMemberLookup {
  public:
    // The next record of the index, in index order; a later record of a name already held is
    // not kept. May throw std::bad_alloc.
    void Add(const DatIndexRecord& record);

    // The first record called name, in index order; null when there is none.
    const MemberPlace* Find(const char (&name)[kMemberNameSize]) const;

  private:
    struct Member {
        MemberPlace place;
        uint32_t nameStart = 0;  // in names_
        uint32_t nameLength = 0;
    };

    std::string_view NameOf(const Member& member) const;
    // The slot where name is, or the empty slot where it would go.
    size_t SlotOf(std::string_view name) const;
    void Grow();

    std::vector<Member> members_;
    std::vector<char> names_;
    std::vector<uint32_t> slots_;  // member number + 1; 0: empty. Never more than half full.
};

}  // namespace orv
