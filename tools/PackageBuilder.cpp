#include "tools/PackageBuilder.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "package/ClientLayout.h"
#include "package/ExpandCommands.h"
#include "package/PackageRecords.h"
#include "patching/apply/FileDigest.h"
#include "patching/write/DeltaWriter.h"
#include "tools/ArchiveDiff.h"
#include "tools/BuildTasks.h"
#include "tools/BuildTrees.h"
#include "tools/ClientTreeCheck.h"
#include "tools/HostFiles.h"
#include "tools/MappedFile.h"
#include "tools/PatcherFile.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct PlannedEntry {
    EntryFacts facts;
    Bytes payload;
    bool unchanged = false;           // found equal to the old file: a Same entry, or none
    ArchivePair* archives = nullptr;  // a Dat entry's, whose payload is made as it is written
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

// Every entry to be, and the tasks that make their payloads; a task writes into its entry.
struct Plan {
    std::vector<PlannedEntry> files;  // deletions, then changed and added files, by name
    PlannedEntry version;
    Bytes newVersion;
    std::vector<BuildTask> tasks;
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
            ChosenDelta delta;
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

// The Dat entry of a rebuilt archive, all but its payload, which is made as it is written.
PlannedEntry DatEntry(const std::string& name, ArchivePair& archives) {
    const auto& [oldArchive, newArchive] = archives;
    PlannedEntry dat = Planned(Dat, name);
    dat.facts.entry.oldMd5 = BytesDigest(oldArchive.bytes);
    dat.facts.entry.newMd5 = BytesDigest(newArchive.bytes);  // a rebuild writes exactly these bytes
    dat.facts.oldSize = static_cast<int64_t>(oldArchive.bytes.size());
    dat.facts.newSize = static_cast<int64_t>(newArchive.bytes.size());
    dat.archives = &archives;
    return dat;
}

// Table order: files, then archive rebuilds, then the expand commands (which read the rebuilt
// archives), and the version file last.
std::vector<PlannedEntry> EntriesInTableOrder(const BuildOptions& options, TreeFiles& trees, Plan& plan) {
    std::vector<PlannedEntry> entries;
    for (PlannedEntry& planned : plan.files) {
        if (planned.unchanged && !options.listSame) continue;
        if (planned.unchanged) planned.facts.entry.method = Same;  // no digest was taken for it
        entries.push_back(std::move(planned));
    }
    for (auto& [name, archives] : trees.archives)
        entries.push_back(DatEntry(name, archives));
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
    if (!CheckMemberNames(trees, error)) return false;

    // The files' deltas first, which settles which entries the table holds; then the patcher is
    // written in table order, the archives' members diffed as their turn comes.
    Plan plan;
    PlanFiles(trees, plan);
    PlanVersionFile(oldTree, newTree, plan);
    BuildProgress progress;
    progress.total = plan.tasks.size();
    for (const auto& [name, archives] : trees.archives)
        progress.total += archives.second.index.records.size();
    if (!RunTasks(plan.tasks, options.jobs, progress, error)) return false;
    std::vector<PlannedEntry> entries = EntriesInTableOrder(options, trees, plan);

    PatcherFile file;
    if (!file.Open(options, {result.from, result.to}, entries.size(), error)) return false;
    std::vector<PatchEntry> table;
    for (PlannedEntry& planned : entries) {
        const uint64_t start = file.Size();
        if (planned.archives != nullptr) {
            if (!WriteArchiveMembers(*planned.archives, options.jobs, progress, file, planned.facts, error))
                return false;
        } else {
            if (!file.Append(planned.payload.data(), planned.payload.size(), error)) return false;
            Bytes().swap(planned.payload);
        }
        planned.facts.entry.payloadSize = static_cast<int32_t>(file.Size() - start);
        table.push_back(planned.facts.entry);
    }
    if (!file.Finish(table, error)) return false;
    result.patcherPath = file.Path();
    result.entryCount = entries.size();
    result.stubSize = file.StubSize();
    result.patcherSize = file.Size();
    result.entries.clear();
    for (PlannedEntry& planned : entries)
        result.entries.push_back(std::move(planned.facts));
    return true;
}

}  // namespace orv
