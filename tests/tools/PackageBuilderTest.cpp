/*
 * Builds patchers from pairs of small trees and checks them from both ends. Where a build should
 * succeed, most tests read the package table back, run the patcher on a copy of the old tree and
 * compare the outcome with the new one. Where it should stop, they look for a part of the message
 * and for the absence of an output folder. The fixture keeps everything below one scratch folder,
 * as old, new, out and client, so a test with several cases must clear it in between.
 */
#include "tools/PackageBuilder.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "package/PackageReader.h"
#include "tests/support/ArchiveWriter.h"
#include "tests/support/Process.h"
#include "tests/support/SampleUpdate.h"
#include "tests/support/TempDir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Tree;

int RunPatcher(const std::string& patcher, const std::string& client) {
    return test::RunProgram({patcher, "--dir=" + client, "--install"}).ExitCode();
}

class PackageBuilderTest : public ::testing::Test {
  protected:
    // The out folder is only named here, not made: the tests of refused builds take its existence
    // as a sign that writing had begun.
    BuildOptions Options() {
        BuildOptions options;
        options.oldDir = dir_.host("old");
        options.newDir = dir_.host("new");
        options.stubPath = PATCHER_STUB_PATH;
        options.outDir = dir_.host("out");
        options.jobs = 2;
        return options;
    }
    // The trees of the next case, and nothing left of the case before.
    void WriteFreshTrees(const test::Tree& oldTree, const test::Tree& newTree) {
        // A leftover out would fail the next case's check that nothing was written. remove_all
        // accepts a folder that is not there, as in the first round.
        for (const char* folder : {"old", "new", "out"}) fs::remove_all(dir_.host(folder));
        test::WriteTree(dir_.host("old"), oldTree);
        test::WriteTree(dir_.host("new"), newTree);
    }
    // Builds the patcher with one job and with three: the two must be the same bytes. result is
    // the last build's.
    void BuildWithOneAndThreeJobs(BuildResult& result) {
        // The ASSERT macros need a function that returns void, hence the result parameter. They
        // end only this helper, so a test that goes on to use result checks HasFatalFailure first.
        BuildOptions options = Options();
        std::string error;
        options.jobs = 1;
        ASSERT_TRUE(BuildPatcher(options, result, error)) << error;
        // Both builds write to the same folder for the same versions, so the first file is read
        // before the second build can replace it.
        const std::vector<uint8_t> first = test::ReadBytes(result.patcherPath);
        options.jobs = 3;
        ASSERT_TRUE(BuildPatcher(options, result, error)) << error;
        EXPECT_TRUE(test::ReadBytes(result.patcherPath) == first);
    }
    // The entries of a built patcher, by name.
    std::map<std::string, PatchEntry> Entries(const std::string& patcher) {
        LoadedPackage package;
        // The package begins right behind the stub, so the stub's size is its offset in the
        // patcher.
        const int32_t stubSize = static_cast<int32_t>(fs::file_size(PATCHER_STUB_PATH));
        EXPECT_EQ(ReadPatchTable(test::InternalPath(patcher), stubSize, package), PatchReadResult::Ok);
        std::map<std::string, PatchEntry> byName;
        for (const PatchEntry& entry : package.entries)
            byName[FieldText(entry.name)] = entry;
        // The map sorts by name and loses the order of the table, which names_ keeps.
        names_.clear();
        for (const PatchEntry& entry : package.entries)
            names_.push_back(FieldText(entry.name));
        return byName;
    }

    test::TempDir dir_;
    std::vector<std::string> names_;  // in table order, after Entries()
};

TEST_F(PackageBuilderTest, TheBuiltPatcherTurnsTheOldTreeIntoTheNewOne) {
    // Only the sample's trees are used here. Its hand-made entries are left aside, as the builder
    // has to choose the methods itself.
    test::SampleUpdate sample = test::MakeSampleUpdate(3);
    Tree before = sample.oldTree;
    Tree after = sample.newTree;
    before["\xE5\x9C\xB0\xE5\x9B\xBE/\xE4\xB8\xBB\xE5\x9F\x8E.txt"] = Bytes("old town");  // 地图/主城.txt
    after["\xE5\x9C\xB0\xE5\x9B\xBE/\xE4\xB8\xBB\xE5\x9F\x8E.txt"] = Bytes("new town, bigger");
    after["\xE6\x96\xB0/\xE6\x96\x87\xE4\xBB\xB6.txt"] = Bytes("a new file");  // 新/文件.txt
    test::WriteTree(dir_.host("old"), before);
    test::WriteTree(dir_.host("new"), after);

    BuildOptions options = Options();
    // Unchanged files get an entry only with listSame, and the checks for Same below need theirs.
    options.listSame = true;
    BuildResult result;
    std::string error;
    ASSERT_TRUE(BuildPatcher(options, result, error)) << error;
    EXPECT_EQ(result.patcherPath, dir_.host("out") + "/Orvanta_1.0.1_1.0.2.run");

    // Table names have backslashes and are in code page 936, so the town file, UTF-8 in the trees,
    // is looked up below by other bytes.
    std::map<std::string, PatchEntry> entries = Entries(result.patcherPath);
    // With 15 bytes changed and 500 inserted among 60000 random ones, which do not compress, the
    // diff is far smaller than the whole file.
    EXPECT_EQ(entries["Orvanta.exe"].method, Diff);
    EXPECT_EQ(entries["bin\\engine.dll"].method, Same);
    EXPECT_EQ(entries["obsolete.txt"].method, Delete);
    EXPECT_EQ(entries["new\\added.txt"].method, Add);
    EXPECT_EQ(entries["\xB5\xD8\xCD\xBC\\\xD6\xF7\xB3\xC7.txt"].method,
              Replace);  // small files: replacing is smaller
    EXPECT_EQ(entries["data.dat"].method, Dat);
    EXPECT_EQ(entries["obj.dat"].method, Same);  // unchanged, listed because of listSame
    EXPECT_EQ(names_.back(), "config\\current_version.ini");
    EXPECT_EQ(entries["config\\current_version.ini"].method, Replace);

    fs::copy(dir_.host("old"), dir_.host("client"), fs::copy_options::recursive);
    EXPECT_EQ(RunPatcher(result.patcherPath, dir_.host("client")), 0);
    // ReadTree leaves out the update logs, so the trees can match exactly although the patcher
    // leaves its log there.
    EXPECT_TRUE(test::ReadTree(dir_.host("client")) == after);
}

TEST_F(PackageBuilderTest, AnArchiveNotLaidOutAsARebuildIsAnOrdinaryFile) {
    Tree before, after;
    before["Orvanta.exe"] = after["Orvanta.exe"] = Bytes("game");
    before["config/current_version.ini"] = Bytes("2.0");
    after["config/current_version.ini"] = Bytes("2.1");
    before["obj.dat"] = test::BuildArchive({{"a", Bytes("aaa")}});
    // A gap between the members: a rebuild would not write these bytes.
    after["obj.dat"] = test::BuildArchiveFromRecords(
        {test::MakeRecord("a", 0, 3), test::MakeRecord("b", 5, 1)}, Bytes("aaaXXb"));
    test::WriteTree(dir_.host("old"), before);
    test::WriteTree(dir_.host("new"), after);
    BuildResult result;
    std::string error;
    ASSERT_TRUE(BuildPatcher(Options(), result, error)) << error;
    // Member a covers bytes 0 to 2 and b byte 5, so the XX at 3 and 4 belongs to no member. The
    // run below shows that these two bytes still arrive.
    EXPECT_NE(Entries(result.patcherPath)["obj.dat"].method, Dat);
    fs::copy(dir_.host("old"), dir_.host("client"), fs::copy_options::recursive);
    EXPECT_EQ(RunPatcher(result.patcherPath, dir_.host("client")), 0);
    EXPECT_TRUE(test::ReadTree(dir_.host("client")) == after);
}

TEST_F(PackageBuilderTest, GivesTheSameBytesWithAnyNumberOfJobs) {
    test::SampleUpdate sample = test::MakeSampleUpdate(5);
    test::WriteTree(dir_.host("old"), sample.oldTree);
    test::WriteTree(dir_.host("new"), sample.newTree);
    BuildResult result;
    BuildWithOneAndThreeJobs(result);
}

// A client tree at version: the executable where the patcher looks for it, and the version file.
Tree ClientAt(const std::string& version, const std::string& clientFolder = "") {
    // clientFolder is put in front as it is, so it must end in a slash, as "bin/" does.
    return {{clientFolder + "Orvanta.exe", Bytes("game")},
            {clientFolder + "config/current_version.ini", Bytes(version)}};
}

// The tree is taken by value, so calls can be nested and the caller's tree stays as it was. A name
// already there gets the new content.
Tree With(Tree tree, const std::string& name, const std::vector<uint8_t>& content) {
    tree[name] = content;
    return tree;
}

TEST_F(PackageBuilderTest, StopsWithAClearMessageBeforeBuilding) {
    // Each row spoils one thing, so that the message can be tied to one check. In the row with the
    // long name the path has 130 + 1 + 130 = 261 bytes, 2 over the limit of 259. Only the last row
    // turns expandObj on, for a member name that matters when obj.dat is expanded.
    struct Case {
        const char* what;
        Tree oldTree;
        Tree newTree;
        std::optional<std::string> from;
        const char* message;
        bool expandObj = false;
    } cases[] = {
        {"an old tree without the client",
         {{"config/current_version.ini", Bytes("1.0")}},
         ClientAt("1.1"),
         {},
         "would refuse it as not the Orvanta install directory"},
        {"a new tree without the client",
         ClientAt("1.0"),
         {{"config/current_version.ini", Bytes("1.1")}},
         {},
         "the new tree "},
        {"a missing version file",
         {{"Orvanta.exe", Bytes("game")}},
         ClientAt("1.1"),
         {},
         "config/current_version.ini is missing or empty"},
        {"a version written by echo",
         ClientAt("1.0\n"),
         ClientAt("1.1"),
         {},
         "holds \"1.0\\n\": the patcher compares the whole text"},
        {"a version file with CR LF", ClientAt("1.0"), ClientAt("1.1\r\n"), {}, "write the version alone"},
        {"a version the patcher's name cannot carry",
         ClientAt("1_0"),
         ClientAt("1.1"),
         {},
         "must not hold '_'"},
        {"a version with a path character",
         ClientAt("1.0"),
         ClientAt("1/1"),
         {},
         "cannot be part of a file name"},
        {"a version that differs from --from", ClientAt("1.0"), ClientAt("1.1"), "0.9",
         "--from 0.9 differs from the old tree's version 1.0"},
        {"the client moved out of bin/",
         ClientAt("1.0", "bin/"),
         ClientAt("1.1"),
         {},
         "the old tree holds Orvanta.exe only in bin/ and the new tree at its top"},
        {"a change beside bin/",
         With(ClientAt("1.0", "bin/"), "readme.txt", Bytes("a")),
         With(ClientAt("1.1", "bin/"), "readme.txt", Bytes("b")),
         {},
         "the trees differ outside it: readme.txt"},
        {"a name too long for the package",
         ClientAt("1.0"),
         With(ClientAt("1.1"), std::string(130, 'd') + "/" + std::string(130, 'f'), Bytes("x")),
         {},
         "longer than 259 bytes"},
        {"an archive member name too long",
         With(ClientAt("1.0"), "data.dat", test::BuildArchive({{"a", Bytes("1")}})),
         With(ClientAt("1.1"), "data.dat",
              test::BuildArchiveFromRecords({[] {
                                                DatIndexRecord record = test::MakeRecord("a", 0, 1);
                                                // Fills 128 bytes of the name, one over the 127 in
                                                // the message, with no terminator among them.
                                                std::fill(record.name, record.name + 128, 'n');
                                                return record;
                                            }()},
                                            Bytes("2"))),
         {},
         "longer than 127 bytes"},
        {"a device name",
         ClientAt("1.0"),
         With(ClientAt("1.1"), "sound/Com1.wav", Bytes("x")),
         {},
         "the patcher would refuse this file, a part of the name is a device name on Windows"},
        {"a name that ends in a dot",
         With(ClientAt("1.0"), "notes.", Bytes("x")),
         ClientAt("1.1"),
         {},
         "ends in a dot or a space, which Windows drops: "},
        {"a character Windows cannot hold",
         ClientAt("1.0"),
         With(ClientAt("1.1"), "what?.txt", Bytes("x")),
         {},
         "or a control character, which Windows cannot hold in a name"},
        {"an expanded member with a device name",
         ClientAt("1.0"),
         With(ClientAt("1.1"), "obj.dat", test::BuildArchive({{"model\\aux.obj", Bytes("mesh")}})),
         {},
         "the patcher would refuse to expand the member model\\aux.obj of ",
         true},
    };
    for (const Case& c : cases) {
        WriteFreshTrees(c.oldTree, c.newTree);
        BuildOptions options = Options();
        options.from = c.from;
        options.expandObj = c.expandObj;
        BuildResult result;
        std::string error;
        EXPECT_FALSE(BuildPatcher(options, result, error)) << c.what;
        // Only a part of the message is compared, since the rest may hold scratch paths, which
        // differ from run to run.
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        // WriteFreshTrees removed out, so a folder here would mean that the build began to write
        // before it refused the trees.
        EXPECT_FALSE(fs::exists(dir_.host("out"))) << c.what;
    }
}

// A file that cannot be read is not taken for an empty one: that made a patcher that wrote the
// wrong bytes while the build reported success. Root reads every file, so the build runs in a
// child process as nobody, which the trees' other files let in.
TEST_F(PackageBuilderTest, StopsWhenAFileOfTheTreesCannotBeRead) {
    // The unreadable file is in turn the new form, the old form, an added file, and one outside
    // bin/ that is only compared and never packed.
    struct Case {
        const char* what;
        Tree oldTree;
        Tree newTree;
        const char* unreadable;
    } cases[] = {
        {"a changed file", With(ClientAt("1.0"), "a.bin", Bytes("old")),
         With(ClientAt("1.1"), "a.bin", Bytes("new")), "new/a.bin"},
        {"the old form of a changed file", With(ClientAt("1.0"), "a.bin", Bytes("old")),
         With(ClientAt("1.1"), "a.bin", Bytes("new")), "old/a.bin"},
        {"an added file", ClientAt("1.0"), With(ClientAt("1.1"), "a.bin", Bytes("new")), "new/a.bin"},
        {"a file beside bin/", With(ClientAt("1.0", "bin/"), "readme.txt", Bytes("same")),
         With(ClientAt("1.1", "bin/"), "readme.txt", Bytes("same")), "new/readme.txt"},
    };
    // Sets mode 0755 whatever the umask, so that the child can still enter the scratch folder as
    // nobody.
    fs::permissions(dir_.host(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    for (const Case& c : cases) {
        WriteFreshTrees(c.oldTree, c.newTree);
        // The next round can still clear this file away: on POSIX, removing a file needs rights on
        // its folder, not on the file.
        fs::permissions(dir_.host(c.unreadable), fs::perms::none);
        const BuildOptions options = Options();
        // The child gives up its extra groups, then its group, and last its user, since without
        // root it could no longer change the others. It exits with 3 when that fails, 0 when the
        // build went through and 1 when it stopped; only 1 passes, with the file's path on
        // standard error. For a plain user the file's mode alone is enough.
        EXPECT_EXIT(
            {
                if (geteuid() == 0 &&
                    (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
                    _exit(3);
                BuildResult result;
                std::string error;
                const bool built = BuildPatcher(options, result, error);
                std::fprintf(stderr, "%s\n", error.c_str());
                _exit(built ? 0 : 1);
            },
            ::testing::ExitedWithCode(1), "cannot read " + dir_.host(c.unreadable))
            << c.what;
        EXPECT_FALSE(fs::exists(dir_.host("out"))) << c.what;
    }
}

// The members of an archive are diffed and written a bounded number at a time: an archive of
// several such batches comes out whole and in order, the same with any number of jobs.
TEST_F(PackageBuilderTest, AnArchiveOfManyMembersIsRebuiltWhole) {
    std::vector<test::ArchiveMember> oldMembers, newMembers;
    for (int i = 0; i < 700; ++i) {
        const std::string name = "m\\" + std::to_string(i) + ".bin";
        // The text depends on i, so a misplaced member shows: member 95 ends in 95 % 90 = 5 times
        // x.
        const std::string content =
            "member " + std::to_string(i) + std::string(static_cast<size_t>(i % 90), 'x');
        oldMembers.push_back({name, Bytes(content)});
        // Leaves out 14 members: 3, 53 and so on to 653.
        if (i % 50 == 3) continue;  // dropped
        // Edits the multiples of 7, which makes 98, as 203 and 553 are among the dropped.
        newMembers.push_back({name, Bytes(i % 7 == 0 ? content + " edited" : content)});
        // Adds 7 members, behind 5, 105 and so on to 605, so that new names stand between kept
        // ones. The new archive has 700 - 14 + 7 = 693.
        if (i % 100 == 5)
            newMembers.push_back({"new\\" + std::to_string(i), Bytes("added " + std::to_string(i))});
    }
    Tree before = With(ClientAt("1.0"), "data.dat", test::BuildArchive(oldMembers));
    Tree after = With(ClientAt("1.1"), "data.dat", test::BuildArchive(newMembers));
    test::WriteTree(dir_.host("old"), before);
    test::WriteTree(dir_.host("new"), after);
    BuildResult result;
    BuildWithOneAndThreeJobs(result);
    if (HasFatalFailure()) return;
    EXPECT_EQ(Entries(result.patcherPath)["data.dat"].method, Dat);
    // The executable is unchanged and listSame is off, which leaves the archive and, last, the
    // version file; entry 0 is therefore data.dat.
    ASSERT_EQ(result.entries.size(), 2u);
    // Kept members are counted as well as changed and added ones, while dropped ones are not.
    EXPECT_EQ(result.entries[0].members.size(), newMembers.size());

    fs::copy(dir_.host("old"), dir_.host("client"), fs::copy_options::recursive);
    EXPECT_EQ(RunPatcher(result.patcherPath, dir_.host("client")), 0);
    EXPECT_TRUE(test::ReadTree(dir_.host("client")) == after);
}

// With the client only in bin/, the patcher takes bin/ for the install directory: the package's
// names are relative to it.
TEST_F(PackageBuilderTest, AClientInBinIsPatchedBelowBin) {
    // readme.txt lies outside bin/ and must be the same in both trees, or the build would refuse
    // them.
    Tree before =
        With(With(ClientAt("1.0", "bin/"), "readme.txt", Bytes("same")), "bin/a.txt", Bytes("old a"));
    Tree after =
        With(With(ClientAt("1.1", "bin/"), "readme.txt", Bytes("same")), "bin/b.txt", Bytes("new b"));
    test::WriteTree(dir_.host("old"), before);
    test::WriteTree(dir_.host("new"), after);
    BuildResult result;
    std::string error;
    ASSERT_TRUE(BuildPatcher(Options(), result, error)) << error;
    std::map<std::string, PatchEntry> entries = Entries(result.patcherPath);
    EXPECT_EQ(entries["a.txt"].method, Delete);
    EXPECT_EQ(entries["b.txt"].method, Add);
    EXPECT_EQ(names_.back(), "config\\current_version.ini");
    fs::copy(dir_.host("old"), dir_.host("client"), fs::copy_options::recursive);
    // The patcher is given the folder above bin/ and must settle on bin/ itself, the same choice
    // the builder made when it named the entries.
    EXPECT_EQ(RunPatcher(result.patcherPath, dir_.host("client")), 0);
    EXPECT_TRUE(test::ReadTree(dir_.host("client")) == after);
}

}  // namespace
}  // namespace orv
