#include "tools/PackageBuilder.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "package/ClientLayout.h"
#include "package/DatArchiveFormat.h"
#include "package/DatArchiveIndex.h"
#include "package/ExpandCommands.h"
#include "package/PackageRecords.h"
#include "patching/apply/FileDigest.h"
#include "patching/write/DeltaWriter.h"
#include "patching/write/WorkerPool.h"
#include "platform/CodePage936.h"
#include "platform/HostPath.h"
#include "tools/ClientTreeCheck.h"
#include "tools/HostFiles.h"
#include "tools/MappedFile.h"
#include "tools/StubSlot.h"
#include "tools/ToolHost.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Relative host paths of the regular files below root, keyed by their package names.
bool ScanTree(const std::string& root, std::map<std::string, std::string>& files, std::string& error) {
    std::error_code failure;
    if (!fs::is_directory(HostFsPath(root), failure)) {
        error = "not a directory: " + root;
        return false;
    }
    for (auto it = fs::recursive_directory_iterator(HostFsPath(root), failure);
         !failure && it != fs::recursive_directory_iterator(); it.increment(failure)) {
        if (!it->is_regular_file()) continue;
        const std::string relative = HostPathText(fs::relative(it->path(), HostFsPath(root)));
        std::string name;
        if (!FromHostPath(relative, name)) {
            error = "this file name has no GBK form: " + HostPathText(it->path());
            return false;
        }
        if (name.size() > kEntryNameSize - 1) {
            error = "this file name is longer than 259 bytes in GBK: " + HostPathText(it->path());
            return false;
        }
        const std::string refusal = EntryNameRefusal(name);
        if (!refusal.empty()) {
            error = "the patcher would refuse this file, " + refusal + ": " + HostPathText(it->path());
            return false;
        }
        files[name] = relative;
    }
    if (failure) error = "cannot read the tree " + root + ": " + failure.message();
    return !failure;
}

// Members that an expand writes become files of the client, so their names must pass the
// patcher's check as the files of a tree do. The new tree's archives are what the expand reads.
bool CheckExpandedMemberNames(const BuildOptions& options, const std::string& newRoot,
                              const std::map<std::string, std::string>& newFiles, std::string& error) {
    for (const auto& [wanted, archive] : {std::pair{options.expandData, kDataArchive}, {options.expandObj, kObjArchive}}) {
        std::string internalPath;
        DatIndex index;
        if (!wanted || newFiles.count(archive) == 0 || !FromHostPath(newRoot + "/" + archive, internalPath) ||
            !ReadDatIndex(internalPath, index))
            continue;  // an archive that cannot be read is named where it is read whole
        for (const DatIndexRecord& record : index.records) {
            const std::string name = FieldText(record.name);
            const std::string refusal = ExpandWritesMember(archive, name) ? EntryNameRefusal(name) : "";
            if (refusal.empty()) continue;
            std::string shown;
            if (!Cp936ToUtf8(name, shown)) shown = name;
            error = "the patcher would refuse to expand the member " + shown + " of " + newRoot + "/" + archive +
                    ", " + refusal;
            return false;
        }
    }
    return true;
}

// A file of a tree that cannot be read stops the build: taken for empty, it would make a patcher
// that writes the wrong bytes, or deletes them, while the build reports success.
bool CannotRead(const std::string& path, std::string& error) {
    error = "cannot read " + path + " (a file of the trees must be readable)";
    return false;
}

// With the client in bin/, the patcher works below bin/ and reaches nothing beside it: the
// trees must agree on everything outside it.
bool CheckOutsideBin(const ClientTree& oldTree, const ClientTree& newTree, std::string& error) {
    std::map<std::string, std::string> oldFiles, newFiles;
    if (!ScanTree(oldTree.root, oldFiles, error) || !ScanTree(newTree.root, newFiles, error)) return false;
    auto outsideBin = [](const std::string& name) { return name.compare(0, 4, "bin\\") != 0; };
    auto differs = [&error](const std::string& relative) {
        error =
            "the client is in bin/, where the patcher works, but the trees differ outside it: " + relative;
        return false;
    };
    for (const auto& [name, relative] : newFiles)
        if (outsideBin(name) && oldFiles.count(name) == 0) return differs(relative);
    for (const auto& [name, relative] : oldFiles) {
        if (!outsideBin(name)) continue;
        const auto found = newFiles.find(name);
        if (found == newFiles.end()) return differs(relative);
        const std::string oldPath = oldTree.root + "/" + relative;
        const std::string newPath = newTree.root + "/" + found->second;
        MappedFile oldFile, newFile;
        if (!oldFile.Open(oldPath)) return CannotRead(oldPath, error);
        if (!newFile.Open(newPath)) return CannotRead(newPath, error);
        if (!std::ranges::equal(oldFile.Bytes(), newFile.Bytes())) return differs(relative);
    }
    return true;
}

// An archive mapped whole, every member inside it; members are diffed where they lie.
struct Archive {
    std::unique_ptr<MappedFile> file;
    std::span<const uint8_t> bytes;
    DatIndex index;
    size_t dataStart = 0;

    // The first record of each name, in index order, as the rebuild looks members up; made
    // once, where looking through the index for every member of the new archive was quadratic.
    std::unordered_map<std::string_view, const DatIndexRecord*> byName;

    std::span<const uint8_t> Member(const DatIndexRecord& record) const {
        return bytes.subspan(dataStart + static_cast<size_t>(record.offset), static_cast<size_t>(record.size));
    }

    const DatIndexRecord* Find(const std::string& name) const {
        const auto found = byName.find(name);
        return found == byName.end() ? nullptr : found->second;
    }
};

bool ParseArchive(const std::string& path, Archive& archive) {
    archive.file = std::make_unique<MappedFile>();
    if (!archive.file->Open(path)) return false;
    const std::span<const uint8_t> bytes = archive.file->Bytes();
    if (!DecodeDatArchiveHead(bytes.data(), bytes.size(), archive.index)) return false;
    archive.dataStart = static_cast<size_t>(DatDataStart(static_cast<int64_t>(archive.index.records.size())));
    for (const DatIndexRecord& record : archive.index.records)
        if (record.offset < 0 || record.size < 0 ||
            static_cast<uint64_t>(record.offset) + static_cast<uint64_t>(record.size) >
                bytes.size() - archive.dataStart)
            return false;
    archive.bytes = bytes;
    return true;
}

// The smaller of a delta from oldContent and one from the empty file. Diff wins a tie. The
// delta from the old file comes first: the one from the empty file is then only made as far as
// it could still be smaller, which saves compressing the whole new file where the diff is small.
struct Delta {
    Bytes payload;
    bool fromEmpty = false;
};

bool SmallerDelta(const std::span<const uint8_t>* oldContent, std::span<const uint8_t> newContent, Delta& delta) {
    if (oldContent == nullptr) {
        delta.fromEmpty = true;
        return MakeDelta({}, newContent, delta.payload);
    }
    if (!MakeDelta(*oldContent, newContent, delta.payload)) return false;
    delta.fromEmpty = false;
    Bytes replace;
    switch (MakeDeltaFromEmptyIfSmaller(newContent, delta.payload.size(), replace)) {
        case FromEmpty::Failed: return false;
        case FromEmpty::NotSmaller: return true;
        case FromEmpty::Smaller: break;
    }
    delta.payload = std::move(replace);
    delta.fromEmpty = true;
    return true;
}

// A task makes one payload; false with a message, or with none when the delta could not be
// made (the library failed or memory ran out).
using Task = std::function<bool(std::string& error)>;

// Runs the tasks on jobs threads and shows how many are done; each task writes only its own
// result, so the output does not depend on the order in which they finish. When tasks fail, the
// message is the first failed task's, so that it too does not depend on that order.
bool RunTasks(const std::vector<Task>& tasks, unsigned jobs, std::string& error) {
    std::atomic<size_t> done{0};
    std::mutex printing;
    const bool terminal = ErrorOutputIsTerminal();
    std::vector<std::string> errors(tasks.size());
    const bool ok = ForEachPart(tasks.size(), jobs, [&](size_t i) {
        bool made = false;
        try {
            made = tasks[i](errors[i]);
        } catch (const std::exception&) {  // out of memory: this delta fails, the build stops
        }
        if (!made && errors[i].empty())
            errors[i] = "a delta could not be made (out of memory, or a file of 2 GiB or more)";
        const size_t finished = ++done;
        std::lock_guard<std::mutex> lock(printing);
        if (terminal) {
            std::fprintf(stderr, "\rdiffing %zu/%zu", finished, tasks.size());
            if (finished == tasks.size()) std::fputc('\n', stderr);
        } else if (finished == tasks.size() || finished % std::max<size_t>(1, tasks.size() / 10) == 0) {
            std::fprintf(stderr, "diffing %zu/%zu\n", finished, tasks.size());
        }
        return made;
    });
    if (!ok) error = *std::ranges::find_if(errors, [](const std::string& e) { return !e.empty(); });
    return ok;
}

struct PlannedEntry {
    EntryFacts facts;
    Bytes payload;
    bool unchanged = false;  // found equal to the old file: a Same entry, or none
};

PlannedEntry Planned(int32_t method, const std::string& name) {
    PlannedEntry planned;
    planned.facts.entry.method = method;
    SetFieldText(planned.facts.entry.name, name);
    return planned;
}

int64_t HostFileSize(const std::string& path) {
    std::error_code failure;
    const uintmax_t size = fs::file_size(HostFsPath(path), failure);
    return failure ? -1 : static_cast<int64_t>(size);
}

// Writes OUT_DIR/Orvanta_<versions>.run (.exe for a Windows stub): the stub with its slot filled,
// the header, the entry table and the payloads, through a scratch name.
bool WritePatcher(const BuildOptions& options, const std::string& versions,
                  std::vector<PlannedEntry>& entries, BuildResult& result, std::string& error) {
    Bytes stub = ReadHostFile(options.stubPath);
    if (stub.empty()) {
        error = "cannot read the stub " + options.stubPath;
        return false;
    }
    if (!FillPackageOffsetSlot(stub, static_cast<int64_t>(stub.size()), error)) {
        error = options.stubPath + ": " + error;
        return false;
    }
    uint64_t total = stub.size() + PackageHeadSize(entries.size());
    for (PlannedEntry& planned : entries) {
        planned.facts.entry.payloadSize = static_cast<int32_t>(planned.payload.size());
        total += planned.payload.size();
    }
    if (total >= static_cast<uint64_t>(kPackageEndLimit)) {
        error = "the patcher would reach 2 GiB, beyond what 32-bit package offsets address";
        return false;
    }

    std::vector<PatchEntry> table;
    for (const PlannedEntry& planned : entries)
        table.push_back(planned.facts.entry);
    const Bytes head = EncodePackageHead(table, static_cast<int32_t>(entries.size()));

    const std::string path = options.outDir + "/Orvanta_" + versions + PatcherExtension(stub);
    const std::string scratch = path + ".part";
    {
        fs::create_directories(HostFsPath(options.outDir));
        std::ofstream out(HostFsPath(scratch), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(stub.data()), static_cast<std::streamsize>(stub.size()));
        out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
        for (const PlannedEntry& planned : entries)
            out.write(reinterpret_cast<const char*>(planned.payload.data()),
                      static_cast<std::streamsize>(planned.payload.size()));
        out.close();
        if (!out) {
            fs::remove(HostFsPath(scratch));
            error = "cannot write " + scratch;
            return false;
        }
    }
    std::error_code failure;
    fs::permissions(HostFsPath(scratch),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    failure);
    fs::rename(HostFsPath(scratch), HostFsPath(path), failure);
    if (failure) {
        error = "cannot write " + path + ": " + failure.message();
        return false;
    }
    result.patcherPath = path;
    result.entryCount = entries.size();
    result.stubSize = stub.size();
    result.patcherSize = total;
    result.entries.clear();
    for (PlannedEntry& planned : entries)
        result.entries.push_back(std::move(planned.facts));
    return true;
}

// The two trees as the patcher will meet them: clients it accepts, in the same place, with
// versions that travel in the patcher's name and agree with --from and --to.
bool CheckTrees(const BuildOptions& options, ClientTree& oldTree, ClientTree& newTree, BuildResult& result,
                std::string& error) {
    if (!CheckClientTree(options.oldDir, "old tree", oldTree, error) ||
        !CheckClientTree(options.newDir, "new tree", newTree, error) ||
        !CheckVersionsFitPatcherName(oldTree, newTree, error))
        return false;
    if (oldTree.inBin != newTree.inBin) {
        error = std::string("the old tree holds ") + kClientExecutable +
                (oldTree.inBin ? " only in bin/" : " at its top") + " and the new tree" +
                (newTree.inBin ? " only in bin/" : " at its top") +
                ": the patcher works below the old tree's client directory and cannot move the client";
        return false;
    }
    if (oldTree.inBin && !CheckOutsideBin(oldTree, newTree, error)) return false;
    if (!Cp936ToUtf8(oldTree.version, result.from) || !Cp936ToUtf8(newTree.version, result.to)) {
        error = "a version file holds text that is not GBK";
        return false;
    }
    if (options.from && *options.from != result.from) {
        error = "--from " + *options.from + " differs from the old tree's version " + result.from;
        return false;
    }
    if (options.to && *options.to != result.to) {
        error = "--to " + *options.to + " differs from the new tree's version " + result.to;
        return false;
    }
    return true;
}

// The files of both client directories (entry names are relative to the directory the patcher
// takes for the install directory), and the archives among them that become Dat entries.
struct TreeFiles {
    std::string oldRoot, newRoot;
    std::map<std::string, std::string> oldFiles, newFiles;  // package name -> relative host path
    std::map<std::string, std::pair<Archive, Archive>> archives;  // name -> old, new
};

bool ScanTrees(const BuildOptions& options, const ClientTree& oldTree, const ClientTree& newTree,
               TreeFiles& trees, std::string& error) {
    trees.oldRoot = oldTree.clientRoot;
    trees.newRoot = newTree.clientRoot;
    return ScanTree(trees.oldRoot, trees.oldFiles, error) && ScanTree(trees.newRoot, trees.newFiles, error) &&
           CheckExpandedMemberNames(options, trees.newRoot, trees.newFiles, error);
}

// Archives in both trees whose new form is what a rebuild writes become Dat entries; the others
// are files like any other.
void FindRebuiltArchives(TreeFiles& trees) {
    for (const char* name : {kDataArchive, kObjArchive}) {
        if (trees.oldFiles.count(name) == 0 || trees.newFiles.count(name) == 0) continue;
        Archive oldArchive, newArchive;
        if (!ParseArchive(trees.oldRoot + "/" + trees.oldFiles[name], oldArchive) ||
            !ParseArchive(trees.newRoot + "/" + trees.newFiles[name], newArchive) ||
            std::ranges::equal(oldArchive.bytes, newArchive.bytes) || !HasRebuildLayout(newArchive.index.records, newArchive.bytes.size()))
            continue;
        Archive& old = trees.archives[name].first = std::move(oldArchive);
        trees.archives[name].second = std::move(newArchive);
        for (const DatIndexRecord& record : old.index.records)  // records stay where they are now
            old.byName.emplace(std::string_view(record.name, strnlen(record.name, sizeof record.name)), &record);
    }
}

// Each member of a rebuilt archive: kept, patched, or added.
struct MemberPlan {
    DatSubEntry sub{};
    Bytes block;
};

// Every entry to be, and the tasks that make their payloads; a task writes into its entry.
struct Plan {
    std::vector<PlannedEntry> files;  // deletions, then changed and added files, by name
    std::map<std::string, std::vector<MemberPlan>> members;  // by archive name
    PlannedEntry version;
    Bytes newVersion;
    std::vector<Task> tasks;
};

// Deleted, changed and added files. The version file and the rebuilt archives have entries of
// their own.
void PlanFiles(const TreeFiles& trees, Plan& plan) {
    for (const auto& [name, relative] : trees.oldFiles) {
        if (name == kVersionFile || trees.newFiles.count(name) != 0) continue;
        plan.files.push_back(Planned(Delete, name));
        plan.files.back().facts.oldSize = HostFileSize(trees.oldRoot + "/" + relative);
    }
    const size_t firstNew = plan.files.size();
    for (const auto& [name, relative] : trees.newFiles) {
        if (name == kVersionFile || trees.archives.count(name) != 0) continue;
        plan.files.push_back(Planned(trees.oldFiles.count(name) != 0 ? Diff : Add, name));
    }
    // The tasks hold pointers into plan.files, which is complete now and never grows again.
    for (size_t i = firstNew; i < plan.files.size(); ++i) {
        PlannedEntry* planned = &plan.files[i];
        const std::string name = FieldText(planned->facts.entry.name);
        const bool existed = planned->facts.entry.method == Diff;
        const std::string newPath = trees.newRoot + "/" + trees.newFiles.at(name);
        const std::string oldPath = existed ? trees.oldRoot + "/" + trees.oldFiles.at(name) : "";
        plan.tasks.push_back([planned, oldPath, newPath, existed](std::string& error) {
            // Mapped rather than read: no copy, and pages the kernel may drop while the writer
            // works on other parts.
            MappedFile newFile, oldFile;
            if (!newFile.Open(newPath)) return CannotRead(newPath, error);
            if (existed && !oldFile.Open(oldPath)) return CannotRead(oldPath, error);
            const std::span<const uint8_t> newContent = newFile.Bytes();
            const std::span<const uint8_t> oldContent = oldFile.Bytes();
            if (existed) planned->facts.oldSize = static_cast<int64_t>(oldContent.size());
            planned->facts.newSize = static_cast<int64_t>(newContent.size());
            if (existed && std::ranges::equal(oldContent, newContent)) {
                planned->unchanged = true;
                return true;
            }
            Delta delta;
            if (!SmallerDelta(existed ? &oldContent : nullptr, newContent, delta)) return false;
            planned->payload = std::move(delta.payload);
            PatchEntry& entry = planned->facts.entry;
            if (existed && delta.fromEmpty) entry.method = Replace;
            if (CarriesOldDigest(entry.method)) entry.oldMd5 = BytesDigest(oldContent);
            entry.newMd5 = BytesDigest(newContent);
            return true;
        });
    }
}

// Every member of each rebuilt archive, in the new archive's index order.
bool PlanArchiveMembers(const TreeFiles& trees, Plan& plan, std::string& error) {
    for (const auto& [name, pair] : trees.archives) {
        const Archive* oldArchive = &pair.first;
        const Archive* newArchive = &pair.second;
        std::vector<MemberPlan>& members = plan.members[name];
        members.resize(newArchive->index.records.size());
        for (size_t k = 0; k < members.size(); ++k) {
            const DatIndexRecord& record = newArchive->index.records[k];
            const std::string memberName = FieldText(record.name);
            if (memberName.size() > kMemberNameSize - 1) {
                error = "archive member name longer than 127 bytes in " + name + ": " + memberName;
                return false;
            }
            members[k].sub.record = record;
            plan.tasks.push_back([&members, k, &record, memberName, oldArchive, newArchive](std::string&) {
                const std::span<const uint8_t> newContent = newArchive->Member(record);
                const DatIndexRecord* oldRecord = oldArchive->Find(memberName);
                MemberPlan& member = members[k];
                if (oldRecord != nullptr) {
                    const std::span<const uint8_t> oldContent = oldArchive->Member(*oldRecord);
                    if (std::ranges::equal(oldContent, newContent)) {
                        member.sub.method = Same;
                        return true;
                    }
                    Delta delta;
                    if (!SmallerDelta(&oldContent, newContent, delta)) return false;
                    member.sub.method = delta.fromEmpty ? Add : Diff;
                    member.block = std::move(delta.payload);
                } else {
                    Delta delta;
                    if (!SmallerDelta(nullptr, newContent, delta)) return false;
                    member.sub.method = Add;
                    member.block = std::move(delta.payload);
                }
                member.sub.deltaSize = static_cast<int32_t>(member.block.size());
                return true;
            });
        }
    }
    return true;
}

// The version file is written byte for byte as the new tree holds it.
void PlanVersionFile(const ClientTree& oldTree, const ClientTree& newTree, Plan& plan) {
    plan.newVersion = ReadHostFile(VersionFileHostPath(newTree));
    plan.version = Planned(Replace, kVersionFile);
    plan.version.facts.oldSize = HostFileSize(VersionFileHostPath(oldTree));
    plan.version.facts.newSize = static_cast<int64_t>(plan.newVersion.size());
    plan.tasks.push_back([&plan](std::string&) {
        plan.version.facts.entry.newMd5 = BytesDigest(plan.newVersion);
        return MakeDelta({}, plan.newVersion, plan.version.payload);
    });
}

// The Dat entry of a rebuilt archive: its sub-table, then the members' blocks in the same order.
PlannedEntry DatEntry(const std::string& name, const std::pair<Archive, Archive>& archives,
                      const std::vector<MemberPlan>& members) {
    const auto& [oldArchive, newArchive] = archives;
    PlannedEntry dat = Planned(Dat, name);
    dat.facts.entry.oldMd5 = BytesDigest(oldArchive.bytes);
    dat.facts.entry.newMd5 = BytesDigest(newArchive.bytes);  // a rebuild writes exactly these bytes
    dat.facts.oldSize = static_cast<int64_t>(oldArchive.bytes.size());
    dat.facts.newSize = static_cast<int64_t>(newArchive.bytes.size());
    for (const MemberPlan& member : members)
        dat.facts.members.push_back(member.sub);
    dat.payload = EncodeDatSubTable(dat.facts.members);
    for (const MemberPlan& member : members)
        dat.payload.insert(dat.payload.end(), member.block.begin(), member.block.end());
    return dat;
}

// Table order: files, then archive rebuilds, then the expand commands (which read the rebuilt
// archives), and the version file last.
std::vector<PlannedEntry> EntriesInTableOrder(const BuildOptions& options, const TreeFiles& trees, Plan& plan) {
    std::vector<PlannedEntry> entries;
    for (PlannedEntry& planned : plan.files) {
        if (planned.unchanged && !options.listSame) continue;
        if (planned.unchanged) planned.facts.entry.method = Same;  // no digest was taken for it
        entries.push_back(std::move(planned));
    }
    for (const auto& [name, members] : plan.members)
        entries.push_back(DatEntry(name, trees.archives.at(name), members));
    if (options.expandData) entries.push_back(Planned(Add, ExpandCommandName(kDataArchive)));
    if (options.expandObj) entries.push_back(Planned(Add, ExpandCommandName(kObjArchive)));
    entries.push_back(std::move(plan.version));
    return entries;
}

}  // namespace

bool BuildPatcher(const BuildOptions& options, BuildResult& result, std::string& error) {
    ClientTree oldTree, newTree;
    if (!CheckTrees(options, oldTree, newTree, result, error)) return false;
    TreeFiles trees;
    if (!ScanTrees(options, oldTree, newTree, trees, error)) return false;
    FindRebuiltArchives(trees);

    Plan plan;
    PlanFiles(trees, plan);
    if (!PlanArchiveMembers(trees, plan, error)) return false;
    PlanVersionFile(oldTree, newTree, plan);
    if (!RunTasks(plan.tasks, options.jobs, error)) return false;
    std::vector<PlannedEntry> entries = EntriesInTableOrder(options, trees, plan);
    return WritePatcher(options, result.from + "_" + result.to, entries, result, error);
}

}  // namespace orv
