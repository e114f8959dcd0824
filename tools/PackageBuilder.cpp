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

#include "base/ByteOrder.h"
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

    // The first record of each name, as the rebuild looks members up; made once, where looking
    // through the index for every member of the new archive was quadratic.
    FirstRecordsByName byName;

    std::span<const uint8_t> Member(const DatIndexRecord& record) const {
        return bytes.subspan(dataStart + static_cast<size_t>(record.offset), static_cast<size_t>(record.size));
    }

    const DatIndexRecord* Find(const std::string& name) const { return FindFirstRecord(byName, name); }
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

// How many of the build's deltas are done, shown on standard error as they finish.
struct Progress {
    size_t total = 0;
    std::atomic<size_t> done{0};
    std::mutex printing;
    const bool terminal = ErrorOutputIsTerminal();

    void OneDone() {
        const size_t finished = ++done;
        std::lock_guard<std::mutex> lock(printing);
        if (terminal) {
            std::fprintf(stderr, "\rdiffing %zu/%zu", finished, total);
            if (finished == total) std::fputc('\n', stderr);
        } else if (finished == total || finished % std::max<size_t>(1, total / 10) == 0) {
            std::fprintf(stderr, "diffing %zu/%zu\n", finished, total);
        }
    }
};

// Runs the tasks on jobs threads; each task writes only its own result, so the output does not
// depend on the order in which they finish. When tasks fail, the message is the first failed
// task's, so that it too does not depend on that order.
bool RunTasks(const std::vector<Task>& tasks, unsigned jobs, Progress& progress, std::string& error) {
    std::vector<std::string> errors(tasks.size());
    const bool ok = ForEachPart(tasks.size(), jobs, [&](size_t i) {
        bool made = false;
        try {
            made = tasks[i](errors[i]);
        } catch (const std::exception&) {  // out of memory: this delta fails, the build stops
        }
        if (!made && errors[i].empty())
            errors[i] = "a delta could not be made (out of memory, or a file of 2 GiB or more)";
        progress.OneDone();
        return made;
    });
    if (!ok) error = *std::ranges::find_if(errors, [](const std::string& e) { return !e.empty(); });
    return ok;
}

using ArchivePair = std::pair<Archive, Archive>;  // old, new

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

// OUT_DIR/Orvanta_<versions>.run (.exe for a Windows stub) as it is written: the stub with its
// slot filled, room for the head, then the payloads in table order, each as soon as it is made,
// so that the archives' are never held whole; the head goes into its room last, when every
// payload's size is known. Written under a scratch name, which is removed when the build fails
// and renamed to the patcher's name when it is whole.
class PatcherFile {
  public:
    PatcherFile() = default;
    PatcherFile(const PatcherFile&) = delete;
    PatcherFile& operator=(const PatcherFile&) = delete;
    ~PatcherFile() {
        if (!open_) return;
        out_.close();
        std::error_code failure;
        fs::remove(HostFsPath(scratch_), failure);
        if (madeOutDir_) fs::remove(HostFsPath(outDir_), failure);  // only when empty
    }

    bool Open(const BuildOptions& options, const PatchVersions& versions, size_t entryCount,
              std::string& error) {
        Bytes stub = ReadHostFile(options.stubPath);
        if (stub.empty()) {
            error = "cannot read the stub " + options.stubPath;
            return false;
        }
        if (!FillPackageOffsetSlot(stub, static_cast<int64_t>(stub.size()), error)) {
            error = options.stubPath + ": " + error;
            return false;
        }
        stubSize_ = stub.size();
        path_ = options.outDir + "/" + PatcherFileName(versions, PatcherExtension(stub));
        scratch_ = path_ + ".part";
        outDir_ = options.outDir;
        std::error_code failure;
        madeOutDir_ = !fs::exists(HostFsPath(outDir_), failure);
        fs::create_directories(HostFsPath(outDir_), failure);
        out_.open(HostFsPath(scratch_), std::ios::binary | std::ios::trunc);
        open_ = true;
        const Bytes room(PackageHeadSize(entryCount), 0);
        return Append(stub.data(), stub.size(), error) && Append(room.data(), room.size(), error);
    }

    bool Append(const uint8_t* data, size_t size, std::string& error) {
        size_ += size;
        if (size_ >= static_cast<uint64_t>(kPackageEndLimit)) {
            error = "the patcher would reach 2 GiB, beyond what 32-bit package offsets address";
            return false;
        }
        out_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        return Written(error);
    }

    // Overwrites bytes written before, at position.
    bool WriteAt(uint64_t position, const Bytes& bytes, std::string& error) {
        out_.seekp(static_cast<std::streamoff>(position));
        out_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out_.seekp(0, std::ios::end);
        return Written(error);
    }

    bool Finish(const std::vector<PatchEntry>& table, std::string& error) {
        if (!WriteAt(stubSize_, EncodePackageHead(table, static_cast<int32_t>(table.size())), error))
            return false;
        out_.close();
        if (!Written(error)) return false;
        open_ = false;
        std::error_code failure;
        fs::permissions(HostFsPath(scratch_),
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        failure);
        fs::rename(HostFsPath(scratch_), HostFsPath(path_), failure);
        if (failure) {
            error = "cannot write " + path_ + ": " + failure.message();
            return false;
        }
        return true;
    }

    uint64_t Size() const { return size_; }
    uint64_t StubSize() const { return stubSize_; }
    const std::string& Path() const { return path_; }

  private:
    bool Written(std::string& error) {
        if (!out_) error = "cannot write " + scratch_;
        return static_cast<bool>(out_);
    }

    std::ofstream out_;
    bool open_ = false;  // the scratch file exists and is not yet the patcher
    bool madeOutDir_ = false;
    std::string outDir_, path_, scratch_;
    uint64_t stubSize_ = 0;
    uint64_t size_ = 0;
};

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
        old.byName = MapFirstRecordsByName(old.index.records);  // its records stay where they are now
    }
}

// Every entry to be, and the tasks that make their payloads; a task writes into its entry.
struct Plan {
    std::vector<PlannedEntry> files;  // deletions, then changed and added files, by name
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

// Member names are checked before anything is diffed.
bool CheckMemberNames(const TreeFiles& trees, std::string& error) {
    for (const auto& [name, pair] : trees.archives)
        for (const DatIndexRecord& record : pair.second.index.records) {
            const std::string memberName = FieldText(record.name);
            if (memberName.size() > kMemberNameSize - 1) {
                error = "archive member name longer than 127 bytes in " + name + ": " + memberName;
                return false;
            }
        }
    return true;
}

// One member of the new archive: kept, patched, or added; block holds its data block.
bool DiffMember(const ArchivePair& archives, const DatIndexRecord& record, DatSubEntry& sub, Bytes& block) {
    const auto& [oldArchive, newArchive] = archives;
    const std::span<const uint8_t> newContent = newArchive.Member(record);
    const DatIndexRecord* oldRecord = oldArchive.Find(FieldText(record.name));
    Delta delta;
    if (oldRecord != nullptr) {
        const std::span<const uint8_t> oldContent = oldArchive.Member(*oldRecord);
        if (std::ranges::equal(oldContent, newContent)) {
            sub.method = Same;
            return true;
        }
        if (!SmallerDelta(&oldContent, newContent, delta)) return false;
        sub.method = delta.fromEmpty ? Add : Diff;
    } else {
        if (!SmallerDelta(nullptr, newContent, delta)) return false;
        sub.method = Add;
    }
    block = std::move(delta.payload);
    sub.deltaSize = static_cast<int32_t>(block.size());
    return true;
}

// Members diffed at once: this many at most, and no more once their new bytes reach
// kMemberBytesAtOnce, so that the blocks waiting to be written are bounded by the members being
// worked on, not by the archive's size.
constexpr size_t kMembersAtOnce = 256;
constexpr uint64_t kMemberBytesAtOnce = uint64_t{64} << 20;

// Sub-entries [first, end) into the sub-table written at tableAt, laid out as EncodeDatSubTable
// lays them out: the count in 4 bytes, then the entries in order.
bool WriteSubEntries(PatcherFile& file, uint64_t tableAt, const std::vector<DatSubEntry>& members,
                     size_t first, size_t end, std::string& error) {
    Bytes bytes(kDatSubEntrySize * (end - first));
    for (size_t k = first; k < end; ++k)
        EncodeDatSubEntry(members[k], bytes.data() + kDatSubEntrySize * (k - first));
    return file.WriteAt(tableAt + 4 + kDatSubEntrySize * first, bytes, error);
}

// The Dat payload of a rebuilt archive, written as it is made: the sub-table's count and room for
// its entries, then the members' blocks in the new archive's index order, a bounded number at a
// time, each batch's sub-entries going into their room as soon as the batch is done.
bool WriteArchiveMembers(ArchivePair& archives, unsigned jobs, Progress& progress, PatcherFile& file,
                         EntryFacts& facts, std::string& error) {
    // The sub-entries carry the new archive's records, which are not needed twice.
    std::vector<DatIndexRecord>& newRecords = archives.second.index.records;
    const size_t count = newRecords.size();
    facts.members.assign(count, DatSubEntry{});
    for (size_t k = 0; k < count; ++k)
        facts.members[k].record = newRecords[k];
    std::vector<DatIndexRecord>().swap(newRecords);

    const uint64_t tableAt = file.Size();
    uint8_t countBytes[4];
    WriteLeInt32(static_cast<int32_t>(count), countBytes);
    if (!file.Append(countBytes, sizeof countBytes, error)) return false;
    const Bytes zeros(64 << 10, 0);  // a piece at a time: a buffer of the room's size would be held
    for (uint64_t left = kDatSubEntrySize * count; left > 0;) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
        if (!file.Append(zeros.data(), piece, error)) return false;
        left -= piece;
    }
    for (size_t first = 0; first < count;) {
        size_t end = first;
        uint64_t bytes = 0;
        while (end < count && end - first < kMembersAtOnce && bytes < kMemberBytesAtOnce)
            bytes += static_cast<uint64_t>(facts.members[end++].record.size);
        std::vector<Bytes> blocks(end - first);
        std::vector<Task> tasks;
        for (size_t k = first; k < end; ++k)
            tasks.push_back([&, k](std::string&) {
                DatSubEntry& sub = facts.members[k];
                return DiffMember(archives, sub.record, sub, blocks[k - first]);
            });
        if (!RunTasks(tasks, jobs, progress, error)) return false;
        for (const Bytes& block : blocks)
            if (!file.Append(block.data(), block.size(), error)) return false;
        if (!WriteSubEntries(file, tableAt, facts.members, first, end, error)) return false;
        first = end;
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
    Progress progress;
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
