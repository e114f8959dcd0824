#include "engine/archive/ArchiveMemberLookup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "package/DatArchiveFormat.h"
#include "tests/support/ArchiveWriter.h"

namespace orv {
namespace {

TEST(ArchiveMemberLookup, FindsTheFirstRecordOfEachNameAsTheLinearSearchDoes) {
    std::vector<DatIndexRecord> index;
    for (int i = 0; i < 1000; ++i)  // enough names that the table grows and searches run past occupied slots
        index.push_back(test::MakeRecord("tga\\dir\\m" + std::to_string(i % 700) + ".tga", i, i + 1));
    index.push_back(test::MakeRecord("", 1000, 1));
    index.push_back(test::MakeRecord("", 1001, 1));
    std::memset(index.back().name, 'L', kMemberNameSize);  // a name that fills its field, without a zero byte
    ArchiveMemberLookup lookup;
    EXPECT_EQ(lookup.Find(index[0].name), nullptr);  // nothing added yet
    for (const DatIndexRecord& record : index)
        lookup.Add(record);
    std::vector<std::string> names = {"", std::string(kMemberNameSize, 'L'), "tga\\dir\\m700.tga", "m1.tga",
                                      std::string(kMemberNameSize - 1, 'L')};
    for (int i = 0; i < 700; ++i)
        names.push_back("tga\\dir\\m" + std::to_string(i) + ".tga");
    const FirstRecordsByName byName = MapFirstRecordsByName(index);  // the same rule, for whole indexes
    for (const std::string& name : names) {
        DatIndexRecord query{};
        std::memcpy(query.name, name.data(), name.size());
        const MemberPlace* found = lookup.Find(query.name);
        const DatIndexRecord* expected = FindFirstRecord(byName, name);
        ASSERT_EQ(found == nullptr, expected == nullptr) << name;
        if (found == nullptr) continue;
        EXPECT_EQ(found->offset, expected->offset) << name;
        EXPECT_EQ(found->size, expected->size) << name;
    }
    EXPECT_EQ(lookup.Find(index[705].name)->offset, 5);  // the same name again: the first record
}

}  // namespace
}  // namespace orv
