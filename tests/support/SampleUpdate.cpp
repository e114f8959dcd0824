/*
 * Makes the sample update and moves file trees between memory and disk. The two trees and the
 * entry list are written side by side by hand, so a change to a sample file has to be made in each
 * of them; tree keys use '/' and entry names a backslash. A test writes the old tree, runs a
 * patcher made from the entries, reads the folder back and compares it with the new tree.
 */
#include "tests/support/SampleUpdate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "package/ClientLayout.h"
#include "tests/support/ArchiveWriter.h"
#include "tests/support/DeltaWriter.h"
#include "tests/support/TempDir.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

}  // namespace

void WriteTree(const std::string& root, const Tree& tree) {
    fs::create_directories(root);
    for (const auto& [name, content] : tree) {
        fs::create_directories(fs::path(root + "/" + name).parent_path());
        WriteBytes(root + "/" + name, content);
    }
}

bool IsUpdateLogName(const std::string& fileName) {
    return fileName == kUpdateLogFileName || fileName == kPreviousUpdateLogFileName;
}

Tree ReadTree(const std::string& root) {
    Tree tree;
    // Only regular files count, so an empty folder left behind does not show in a comparison.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && !IsUpdateLogName(entry.path().filename().string()))
            tree[fs::relative(entry.path(), root).string()] = ReadBytes(entry.path().string());
    return tree;
}

// The first pass finds missing and changed files, the second extra ones. Trees are ordered maps,
// so the file named is the first by name within its pass. On a match difference stays as it was.
bool SameTree(const Tree& actual, const Tree& expected, std::string& difference) {
    for (const auto& [name, content] : expected) {
        const auto found = actual.find(name);
        if (found == actual.end()) return difference = "missing " + name, false;
        if (found->second != content) return difference = "differs: " + name, false;
    }
    for (const auto& [name, content] : actual)
        if (expected.count(name) == 0) return difference = "stray file " + name, false;
    return true;
}

SampleUpdate MakeSampleUpdate(int extraFiles) {
    SampleUpdate update;
    const std::vector<uint8_t> oldGame = RandomBytes(60000, 1);
    std::vector<uint8_t> newGame = oldGame;
    // Changes 15 bytes, at 1000, 5000 and so on to 57000. With the 500 bytes inserted at 30000 the
    // new file has 60500, so the delta has to cope with both edits and a shift.
    for (size_t i = 1000; i < newGame.size(); i += 4000)
        newGame[i] ^= 0x33;
    newGame.insert(newGame.begin() + 30000, 500, 'n');
    const std::vector<uint8_t> engine = RandomBytes(30000, 2);
    const std::vector<uint8_t> tgaA = RandomBytes(2000, 3);
    const std::vector<uint8_t> tgaB = RandomBytes(3000, 4);
    std::vector<uint8_t> tgaB2 = tgaB;
    tgaB2[10] ^= 1;
    const std::vector<uint8_t> tgaC = RandomBytes(1000, 5);
    // Between the two archives a.tga is kept, b.tga changes by one bit, x.bin is dropped and c.tga
    // is added.
    const std::vector<uint8_t> oldData =
        BuildArchive({{"tga\\a.tga", tgaA}, {"tga\\b.tga", tgaB}, {"x.bin", RandomBytes(500, 6)}});
    const std::vector<uint8_t> newData =
        BuildArchive({{"tga\\a.tga", tgaA}, {"tga\\b.tga", tgaB2}, {"tga\\c.tga", tgaC}});
    const std::vector<uint8_t> obj = BuildArchive({{"model\\m.obj", Bytes("mesh")}});

    Tree& before = update.oldTree;
    before["Orvanta.exe"] = oldGame;
    before["bin/engine.dll"] = engine;
    before["readme.txt"] = Bytes("old readme");
    before["obsolete.txt"] = Bytes("goes away");
    before["data.dat"] = oldData;
    before["obj.dat"] = obj;
    before["config/current_version.ini"] = Bytes("1.0.1");

    Tree& after = update.newTree;
    after = before;
    after["Orvanta.exe"] = newGame;
    after["readme.txt"] = Bytes("new readme\r\n");
    after.erase("obsolete.txt");
    after["new/added.txt"] = Bytes("added in 1.0.2");
    after["data.dat"] = newData;
    // The loose files are what the expand command adds: the three members of the new data.dat,
    // under their own names.
    after["tga/a.tga"] = tgaA;
    after["tga/b.tga"] = tgaB2;
    after["tga/c.tga"] = tgaC;
    after["config/current_version.ini"] = Bytes("1.0.2");

    std::vector<EntrySpec>& entries = update.entries;
    entries.push_back(
        {Diff, "Orvanta.exe", MakeBsdiffPatch(oldGame, newGame), Md5Of(oldGame), Md5Of(newGame), {}});
    entries.push_back({Same, "bin\\engine.dll", {}, {}, {}, {}});
    // A replacement is a patch from the empty file, so its old digest is left zero.
    entries.push_back(
        {Replace, "readme.txt", BuildReplacePatch(after["readme.txt"]), {}, Md5Of(after["readme.txt"]), {}});
    entries.push_back({Delete, "obsolete.txt", {}, {}, {}, {}});
    entries.push_back({Add,
                       "new\\added.txt",
                       BuildReplacePatch(after["new/added.txt"]),
                       {},
                       Md5Of(after["new/added.txt"]),
                       {}});
    for (int i = 0; i < extraFiles; ++i) {
        const std::string name = "extra/file" + std::to_string(i) + ".txt";
        before[name] = Bytes("old " + std::to_string(i));
        // File 2, for example, has 3002 bytes from seed 102, clear of the seeds 1 to 6 above.
        after[name] = RandomBytes(3000 + static_cast<size_t>(i), static_cast<uint32_t>(100 + i));
        entries.push_back({Replace,
                           "extra\\file" + std::to_string(i) + ".txt",
                           BuildReplacePatch(after[name]),
                           {},
                           Md5Of(after[name]),
                           {}});
    }
    // Offsets and sizes describe the new archive without gaps: a.tga at 0 for 2000 bytes, b.tga at
    // 2000 for 3000, c.tga at 5000 for 1000. The dropped x.bin simply has no sub-entry, and the
    // kept a.tga needs no block.
    const std::vector<uint8_t> dat = BuildDatPayload({
        {Same, "tga\\a.tga", 0, 2000, {}, {}},
        {Diff, "tga\\b.tga", 2000, 3000, MakeBsdiffPatch(tgaB, tgaB2), {}},
        {Add, "tga\\c.tga", 5000, 1000, BuildReplacePatch(tgaC), {}},
    });
    entries.push_back({Dat, "data.dat", dat, Md5Of(oldData), Md5Of(newData), {}});
    // The command carries neither payload nor digests, and stands behind the rebuild of the
    // archive it expands.
    entries.push_back({Add, "_cmd_expand_data_.dat", {}, {}, {}, {}});
    entries.push_back({Replace,
                       "config\\current_version.ini",
                       BuildReplacePatch(Bytes("1.0.2")),
                       {},
                       Md5Of(Bytes("1.0.2")),
                       {}});
    return update;
}

void WritePatcher(const std::string& stubPath, const std::vector<uint8_t>& package, const std::string& path) {
    const std::vector<uint8_t> stub = ReadBytes(stubPath);
    // A fatal failure returns from this function alone, before any patcher is written.
    ASSERT_FALSE(stub.empty()) << stubPath;
    WriteBytes(path, BuildPatcherImage(stub, package, Bytes("TRAILING SIGNATURE")));
    ::chmod(path.c_str(), 0755);
}

}  // namespace orv::test
