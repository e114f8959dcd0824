/*
 * Finds members by name through an open-addressing hash table. A slot holds a member number plus
 * one, and the member points into one shared run of name bytes. Add and Find both reach their slot
 * through SlotOf.
 */
#include "engine/archive/ArchiveMemberLookup.h"

#include <cstring>
#include <functional>

namespace orv {
namespace {

std::string_view FieldName(const char (&field)[kMemberNameSize]) {
    return std::string_view(field, strnlen(field, kMemberNameSize));
}

}  // namespace

MemberPlace PlaceOf(const DatIndexRecord& record) {
    return MemberPlace{record.offset, record.size};
}

std::string_view ArchiveMemberLookup::NameOf(const Member& member) const {
    return std::string_view(names_.data() + member.nameStart, member.nameLength);
}

size_t ArchiveMemberLookup::SlotOf(std::string_view name) const {
    // The slot count is a power of two, so the mask wraps the probe: with 16 slots, 15 is followed
    // by 0. The search ends only because some slot is empty.
    const size_t mask = slots_.size() - 1;
    for (size_t slot = std::hash<std::string_view>()(name) & mask;; slot = (slot + 1) & mask) {
        if (slots_[slot] == 0 || NameOf(members_[slots_[slot] - 1]) == name) return slot;
    }
}

// Twice the slots, every member placed anew: a search then soon meets an empty slot.
void ArchiveMemberLookup::Grow() {
    slots_.assign(slots_.empty() ? 16 : 2 * slots_.size(), 0);
    for (size_t i = 0; i < members_.size(); ++i)
        slots_[SlotOf(NameOf(members_[i]))] = static_cast<uint32_t>(i + 1);
}

void ArchiveMemberLookup::Add(const DatIndexRecord& record) {
    // Grows before the slot reference is taken, which a later Grow would leave dangling. With
    // eight members in 16 slots, 2 * 9 > 16 doubles the table, even for a duplicate name.
    if (2 * (members_.size() + 1) > slots_.size()) Grow();
    const std::string_view name = FieldName(record.name);
    uint32_t& slot = slots_[SlotOf(name)];
    if (slot != 0) return;  // the first record of this name is the one that counts
    const auto nameStart = static_cast<uint32_t>(names_.size());
    names_.insert(names_.end(), name.begin(), name.end());
    members_.push_back(Member{PlaceOf(record), nameStart, static_cast<uint32_t>(name.size())});
    slot = static_cast<uint32_t>(members_.size());
}

const MemberPlace* ArchiveMemberLookup::Find(const char (&name)[kMemberNameSize]) const {
    if (slots_.empty()) return nullptr;
    const uint32_t slot = slots_[SlotOf(FieldName(name))];
    // Points into members_, so a later Add may invalidate it.
    return slot == 0 ? nullptr : &members_[slot - 1].place;
}

}  // namespace orv
