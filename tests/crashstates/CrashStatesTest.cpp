#include "tests/crashstates/CrashStates.h"

#include <gtest/gtest.h>

#include <set>

namespace orv::crash {
namespace {

using Files = std::map<std::string, std::string>;

Op MakeOp(DiskEvent kind, std::string path, std::string from = "", int64_t offset = 0, std::string data = "") {
    Op op;
    op.kind = kind;
    op.path = std::move(path);
    op.from = std::move(from);
    op.offset = offset;
    op.data.assign(data.begin(), data.end());
    return op;
}

// Every state the full set of variants gives at a point, as file name -> content.
std::set<Files> StatesAt(const DiskState& before, const std::vector<Op>& ops, size_t point) {
    const CrashPoint crash(before, ops, point);
    std::set<Files> states;
    for (const Variant& variant : VariantsAt(crash, false)) {
        Files files;
        for (const auto& [path, content] : crash.Build(variant).files)
            files[path] = std::string(content.begin(), content.end());
        states.insert(files);
    }
    return states;
}

// A file replaced the way the patcher replaces one: scratch, write, flush, rename, folder flush.
TEST(CrashPoint, KeepsWhatIsFlushedAndVariesWhatIsNot) {
    DiskState before;
    before.directories = {"config"};
    before.files = {{"a", {'o', 'l', 'd'}}};
    const std::vector<Op> ops = {
        MakeOp(DiskEvent::FileOpenedEmpty, "a.new"),
        MakeOp(DiskEvent::Wrote, "a.new", "", 0, "ne"),
        MakeOp(DiskEvent::Wrote, "a.new", "", 2, "w!"),
        MakeOp(DiskEvent::FileFlushed, "a.new"),
        MakeOp(DiskEvent::Renamed, "a", "a.new"),
        MakeOp(DiskEvent::DirectoryFlushed, ""),
    };
    EXPECT_EQ(StatesAt(before, ops, 0), (std::set<Files>{{{"a", "old"}}}));
    // Written, not flushed: the scratch name may be lost, its data missing, partly or all there.
    EXPECT_EQ(StatesAt(before, ops, 3), (std::set<Files>{{{"a", "old"}},
                                                        {{"a", "old"}, {"a.new", ""}},
                                                        {{"a", "old"}, {"a.new", "ne"}},
                                                        {{"a", "old"}, {"a.new", "new!"}}}));
    // Flushed and renamed, the folder not yet: the name and the rename each may be lost.
    EXPECT_EQ(StatesAt(before, ops, 5), (std::set<Files>{{{"a", "old"}},
                                                        {{"a", "old"}, {"a.new", "new!"}},
                                                        {{"a", "new!"}}}));
    EXPECT_EQ(StatesAt(before, ops, 6), (std::set<Files>{{{"a", "new!"}}}));
}

// A file in a folder made by the run is lost with the folder, and a removal may be lost.
TEST(CrashPoint, LosesWhatCannotStandWithoutALostChange) {
    DiskState before;
    before.files = {{"gone", {'x'}}};
    const std::vector<Op> ops = {
        MakeOp(DiskEvent::DirectoryMade, "d"),
        MakeOp(DiskEvent::FileOpenedEmpty, "d/f"),
        MakeOp(DiskEvent::FileFlushed, "d/f"),
        MakeOp(DiskEvent::Removed, "gone"),
        MakeOp(DiskEvent::DirectoryFlushed, "d"),
    };
    const std::set<Files> states = StatesAt(before, ops, 5);
    EXPECT_EQ(states, (std::set<Files>{{{"gone", "x"}}, {}, {{"gone", "x"}, {"d/f", ""}}, {{"d/f", ""}}}));
}

}  // namespace
}  // namespace orv::crash
