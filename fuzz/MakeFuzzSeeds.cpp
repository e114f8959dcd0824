// Makes the starting corpora of the fuzz targets with the project's own writers: two small
// client trees, a patcher built from them by the package builder, and the package, its
// payloads, the archives, the version texts and the trees' files cut out of them in each
// target's input form.
//
//   make_fuzz_seeds STUB OUT_DIR
//
// Writes OUT_DIR/package, OUT_DIR/delta, OUT_DIR/archive, OUT_DIR/version and OUT_DIR/roundtrip.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "package/DatArchiveFormat.h"
#include "package/DatArchiveFormat.h"
#include "package/DatArchiveIndex.h"
#include "package/PackageReader.h"
#include "package/PayloadOffsets.h"
#include "platform/HostPath.h"
#include "tools/HostFiles.h"
#include "tools/PackageBuilder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Tree = std::map<std::string, Bytes>;  // host-relative name -> content

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Repeatable filler bytes. The i / 13 term keeps the sequence from repeating every 256 bytes: byte
// 0 is seed, while byte 256 is seed + 19, since 256 * 7 is 0 modulo 256 and 256 / 13 is 19.
Bytes Pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 13);
    return bytes;
}

// Small trees that give every kind of entry and archive member: patched, replaced, added,
// deleted, kept; archive members kept, patched, added and dropped.
void MakeTrees(Tree& before, Tree& after) {
    before["Orvanta.exe"] = Pattern(300, 1);
    after["Orvanta.exe"] = before["Orvanta.exe"];
    // XOR with a non-zero value is sure to change the byte, so the two files differ in exactly one
    // place and keep the same size.
    after["Orvanta.exe"][100] ^= 0x5A;
    before["config/current_version.ini"] = Text("1.0.1");
    after["config/current_version.ini"] = Text("1.0.2");
    before["script/quest.txt"] = Text("monster quest skill level item map npc drop\n");
    after["script/quest.txt"] = Text("monster quest skill level 42 item map npc drop drop\n");
    before["ui/old.txt"] = Text("gone in the new version");
    after["ui/new.txt"] = Text("added in the new version");
    before["sound/kept.wav"] = Pattern(64, 9);
    after["sound/kept.wav"] = before["sound/kept.wav"];

    const Bytes icon = Pattern(200, 3);
    Bytes patchedIcon = icon;
    patchedIcon[20] ^= 0xFF;
    // Members lie at offsets 0, 200 and 250 of the data area in both versions. The third place
    // holds c.bin (30 bytes) in the old archive and tga\d.tga (40 bytes) in the new one.
    before["data.dat"] =
        orv::EncodeRebuiltArchive({{"tga\\a.tga", icon}, {"tga\\b.tga", Pattern(50, 5)}, {"c.bin", Pattern(30, 7)}});
    after["data.dat"] = orv::EncodeRebuiltArchive(
        {{"tga\\a.tga", patchedIcon}, {"tga\\b.tga", Pattern(50, 5)}, {"tga\\d.tga", Pattern(40, 8)}});
    before["obj.dat"] = orv::EncodeRebuiltArchive({{"model\\m.obj", Text("v 1 2 3\n")}});
    after["obj.dat"] = orv::EncodeRebuiltArchive({{"model\\m.obj", Text("v 1 2 4\n")}});
}

// Stops at the first file that cannot be written. Parent directories are made for each file
// because the tree's names carry subdirectories.
bool WriteTree(const fs::path& root, const Tree& tree) {
    for (const auto& [name, content] : tree) {
        fs::create_directories((root / name).parent_path());
        if (!orv::WriteHostFile((root / name).string(), content)) return false;
    }
    return true;
}

bool WriteSeed(const fs::path& dir, const std::string& name, const Bytes& bytes) {
    fs::create_directories(dir);
    return orv::WriteHostFile((dir / name).string(), bytes);
}

// The lowest width bytes of value, lowest first: 300 in two bytes gives 0x2C, 0x01. Higher bytes
// are dropped, so the caller must choose a width that holds the value.
Bytes LittleEndian(size_t value, size_t width) {
    Bytes bytes;
    for (size_t i = 0; i < width; ++i)
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return bytes;
}

// a is taken by value, so the bytes are appended to a copy and the caller's vector stays as it
// was.
Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The delta target's input: the old file's length in two bytes, the old file, the patch.
Bytes DeltaSeed(const Bytes& oldContent, const Bytes& patch) {
    // With an old file of 300 bytes the patch starts at byte 302. Empty old content gives two zero
    // bytes, which the target reads as having no old file. Old content must stay below 64 KiB for
    // its length to fit.
    return Concat(Concat(LittleEndian(oldContent.size(), 2), oldContent), patch);
}

// The round-trip target's input: the old file's length in four bytes, the old file, the new one.
Bytes RoundTripSeed(const Bytes& oldContent, const Bytes& newContent) {
    // The target takes this number modulo the length of the rest plus one. The old file is never
    // longer than the rest, so the split comes out exact: two files of 5 bytes give 5 % 11 = 5.
    return Concat(Concat(LittleEndian(oldContent.size(), 4), oldContent), newContent);
}

// The content of a file of a tree; a file the tree does not hold stands as the empty file.
Bytes ContentOf(const Tree& tree, const std::string& name) {
    const auto found = tree.find(name);
    return found == tree.end() ? Bytes() : found->second;
}

// Host name of an entry name (backslashes) in the old tree.
std::string HostName(const std::string& entryName) {
    // The trees are keyed with forward slashes, so an entry name must be converted before it is
    // looked up in one.
    std::string host;
    orv::ToHostPath(entryName, host);
    return host;
}

// Returns the exit status, so main can report and leave in one statement.
int Fail(const std::string& message) {
    std::fprintf(stderr, "make_fuzz_seeds: %s\n", message.c_str());
    return 1;
}

}  // namespace

// Builds a patcher from the two trees, reads its package back, then writes one seed for the whole
// package and further seeds for the payloads found by walking its entries. The version and
// round-trip seeds do not depend on the package.
int main(int argc, char** argv) {
    if (argc != 3) return Fail("usage: make_fuzz_seeds STUB OUT_DIR");
    const fs::path out = argv[2];
    char pattern[] = "/tmp/orvanta-seeds-XXXXXX";
    // The template must be a writable array, since mkdtemp puts the final name into it.
    if (::mkdtemp(pattern) == nullptr) return Fail("cannot make a scratch directory");
    const fs::path work = pattern;

    Tree before, after;
    MakeTrees(before, after);
    if (!WriteTree(work / "old", before) || !WriteTree(work / "new", after))
        return Fail("cannot write the trees");

    orv::BuildOptions options;
    options.oldDir = (work / "old").string();
    options.newDir = (work / "new").string();
    options.stubPath = argv[1];
    options.outDir = (work / "out").string();
    options.expandData = true;
    options.expandObj = true;
    orv::BuildResult built;
    std::string error;
    if (!orv::BuildPatcher(options, built, error)) return Fail(error);

    // The patcher is the stub with the package behind it, so the package begins at the stub's
    // size.
    const Bytes patcher = orv::ReadHostFile(built.patcherPath);
    const size_t stubSize = fs::file_size(argv[1]);
    if (patcher.size() <= stubSize) return Fail("the patcher carries no package");
    const Bytes package(patcher.begin() + static_cast<std::ptrdiff_t>(stubSize), patcher.end());

    std::string packagePath;
    orv::LoadedPackage loaded;
    // The table is read from the patcher itself, not from the cut-out package, so offsets derived
    // with stubSize index the patcher's bytes directly.
    if (!orv::FromHostPath(built.patcherPath, packagePath) ||
        orv::ReadPatchTable(packagePath, static_cast<int32_t>(stubSize), loaded) != orv::PatchReadResult::Ok)
        return Fail("the patcher's package does not read back");

    // ok gathers the result of all seed writes. After a first failure the && stops later writes
    // and their counters, and the failure is reported at the end, once the work directory is gone.
    bool ok = WriteSeed(out / "package", "patcher-package", package);
    int deltas = 0;
    int archives = 0;
    for (size_t i = 0; i < loaded.entries.size(); ++i) {
        const orv::PatchEntry& entry = loaded.entries[i];
        const size_t offset =
            static_cast<size_t>(orv::PayloadOffsetOf(static_cast<int32_t>(stubSize), loaded.entries, i));
        const Bytes payload(
            patcher.begin() + static_cast<std::ptrdiff_t>(offset),
            patcher.begin() + static_cast<std::ptrdiff_t>(offset + static_cast<size_t>(entry.payloadSize)));
        const std::string name = HostName(orv::FieldText(entry.name));
        if ((entry.method == orv::Diff || entry.method == orv::Replace || entry.method == orv::Add) &&
            entry.payloadSize > 0) {
            // Only a Diff entry has an old file to start from; Replace and Add payloads apply to
            // empty content.
            const Bytes oldContent = entry.method == orv::Diff ? before[name] : Bytes();
            ok = ok && WriteSeed(out / "delta", "entry-" + std::to_string(deltas++),
                                 DeltaSeed(oldContent, payload));
        } else if (entry.method == orv::Dat) {
            const Bytes& archive = before[name];
            // The archive target expects a four-byte length, the old archive and then the
            // sub-table with its data blocks, which is the entry's payload as it stands.
            ok = ok && WriteSeed(out / "archive", "entry-" + std::to_string(archives++),
                                 Concat(Concat(LittleEndian(archive.size(), 4), archive), payload));
            // The member deltas of the sub-table, each against its old member.
            orv::DatSubTable table;
            orv::DatIndex index;
            // The index is read from the old tree on the disk, which is why the work directory has
            // to last until this loop is done.
            const std::string archivePath = (work / "old" / name).string();
            std::string internalArchive;
            if (!orv::ReadDatSubTable(packagePath, static_cast<int32_t>(offset), table) ||
                !orv::FromHostPath(archivePath, internalArchive) ||
                !orv::ReadDatIndex(internalArchive, index))
                return Fail("the archive entry " + name + " does not read back");
            const orv::FirstRecordsByName oldMembers = orv::MapFirstRecordsByName(index.records);
            for (size_t k = 0; k < table.records.size(); ++k) {
                // Members with other methods carry no delta to make a seed from.
                if (table.records[k].method != orv::Diff && table.records[k].method != orv::Add) continue;
                Bytes oldMember;
                const orv::DatIndexRecord* record =
                    orv::FindFirstRecord(oldMembers, orv::FieldText(table.records[k].record.name));
                // An added member, or a patched one whose name the old index lacks, keeps
                // oldMember empty.
                if (table.records[k].method == orv::Diff && record != nullptr) {
                    const Bytes archive = orv::ReadHostFile(archivePath);
                    // A record's offset counts from the data area, so the head's size is added: a
                    // member at offset 200 starts 200 bytes behind the index.
                    const size_t start = orv::EncodeDatArchiveHead(index.records).size() + record->offset;
                    // A record that reaches past the end of the archive leaves oldMember empty
                    // instead of copying out of range.
                    if (start + record->size <= archive.size())
                        oldMember.assign(archive.begin() + start, archive.begin() + start + record->size);
                }
                // blocks runs parallel to records, so k picks the delta of this very member. The
                // counter is shared with the entry seeds, so numbers run on across both name
                // prefixes.
                ok = ok && WriteSeed(out / "delta", "member-" + std::to_string(deltas++),
                                     DeltaSeed(oldMember, table.blocks[k]));
            }
        }
    }
    // Patcher path and version file text: a Windows path, a host path whose text ends in CR LF,
    // and a path with one of its two underscores in a directory name.
    const char* versionSeeds[][2] = {
        {"D:\\patch\\Orvanta_1.0.1_1.0.2.exe", "1.0.1"},
        {"/home/player/Orvanta_1.0.1_1.0.2.run", "1.0.1\r\n"},
        {"C:\\a_b\\Orvanta1.0_1.1.exe", "1.0"},
    };
    int versions = 0;
    // The version target splits its input at the first zero byte, so one is put between the path
    // and the text.
    for (const auto& [path, text] : versionSeeds)
        ok = ok && WriteSeed(out / "version", "version-" + std::to_string(versions++),
                             Concat(Concat(Text(path), Bytes{0}), Text(text)));
    // Every file of either tree with its other version: patched, kept, added and deleted files.
    std::set<std::string> names;
    // A set, so a file present in both trees gives one pair. MakeTrees fills in eight names: six
    // shared, one only in the old tree and one only in the new.
    for (const Tree* tree : {&before, &after})
        for (const auto& [name, content] : *tree)
            names.insert(name);
    int pairs = 0;
    for (const std::string& name : names)
        ok = ok && WriteSeed(out / "roundtrip", "pair-" + std::to_string(pairs++),
                             RoundTripSeed(ContentOf(before, name), ContentOf(after, name)));
    fs::remove_all(work);
    if (!ok) return Fail("cannot write the seeds into " + out.string());
    std::printf(
        "fuzz seeds: 1 package, %d deltas, %d archive entries, %d version texts, %d file pairs in %s\n",
        deltas, archives, versions, pairs, out.c_str());
    return 0;
}
