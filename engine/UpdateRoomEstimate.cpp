#include "engine/UpdateRoomEstimate.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "engine/EntryApplication.h"
#include "package/DatArchiveIndex.h"
#include "package/DatSubTableCursor.h"
#include "package/ExpandCommands.h"
#include "package/PayloadOffsets.h"
#include "patching/DeltaFormat.h"
#include "platform/DiskSpace.h"
#include "platform/FileSystem.h"
#include "platform/SideBySide.h"

namespace orv {
namespace {

constexpr int64_t kFixedMargin = int64_t{1} << 20;
constexpr size_t kPackageWindow = size_t{256} << 10;

// The client's files are looked at this many at a time: a file's size takes a moment of the
// system's (or of the disk's, when it is not in the cache) and little of the caller's. A thread
// takes part for each kSizesPerThread files: starting one costs more than a few sizes, over a
// millisecond under Wine.
constexpr size_t kSizeThreads = 4;
constexpr size_t kSizesPerThread = 64;

// What an expand command of one archive writes: the room of its members, all of them for obj.dat,
// those under "tga\" for data.dat.
struct ExpandRoom {
    int64_t all = 0;
    int64_t tga = 0;
};

// The room in use, counted from the start of the update, and the most it has been.
class RoomLedger {
  public:
    explicit RoomLedger(uint64_t blockSize)
        : block_(static_cast<int64_t>(std::max<uint64_t>(blockSize, 1))) {}

    // The room a file of size bytes takes once written: whole blocks, and one for its records.
    int64_t Written(int64_t size) const { return (size + block_ - 1) / block_ * block_ + block_; }

    // The size of the file at path before the update, -1 for none, taken beforehand.
    void KnowSizeBefore(const std::string& path, int64_t size) { sizes_.emplace(path, size); }

    int64_t SizeOf(const std::string& path) {
        const auto known = sizes_.find(path);
        if (known != sizes_.end()) return known->second;
        return sizes_[path] = FileSizeAt(path);
    }

    // A file of newSize bytes written beside the one at path, then renamed over it.
    void Replace(const std::string& path, int64_t newSize) {
        Take(Written(newSize));
        Remove(path);
        sizes_[path] = newSize;
    }

    void Remove(const std::string& path) {
        const int64_t size = SizeOf(path);
        if (size > 0) used_ -= size / block_ * block_;
        sizes_[path] = -1;
    }

    void Take(int64_t bytes) {
        used_ += bytes;
        peak_ = std::max(peak_, used_);
    }

    int64_t Peak() const { return peak_; }

  private:
    int64_t block_;
    int64_t used_ = 0;
    int64_t peak_ = 0;
    std::map<std::string, int64_t> sizes_;  // the files the update has met, as it leaves them; -1: none
};

// The delta headers lie one payload apart, a few kB for small files: the package is read a
// window of many payloads at a time, rather than with a seek and a read for every entry.
class DeltaHeaderWindow {
  public:
    explicit DeltaHeaderWindow(const std::string& packagePath) : package_(OpenFile(packagePath, "rb")) {}

    // The new file's length from the delta header of the payload of size bytes at offset; -1 when
    // that header cannot be read.
    int64_t NewSize(int32_t offset, int32_t size) {
        if (!package_ || size < static_cast<int32_t>(kDeltaHeaderSize)) return -1;
        if (offset < start_ || offset - start_ + kDeltaHeaderSize > bytes_.size()) {
            bytes_.resize(kPackageWindow);
            const size_t read = SeekFileTo(package_.get(), offset)
                                    ? std::fread(bytes_.data(), 1, bytes_.size(), package_.get())
                                    : 0;
            bytes_.resize(read);
            start_ = offset;
            if (read < kDeltaHeaderSize) return -1;
        }
        return DecodePatchInt(bytes_.data() + (offset - start_) + kDeltaNewSizeAt);
    }

  private:
    File package_;
    std::vector<uint8_t> bytes_;  // the package from start_ on
    int64_t start_ = 0;
};

// Whether the ledger asks for the size of the entry's own file: every method that writes,
// replaces, removes or rebuilds it, unless the name is an expand command.
bool SizesItsFile(const PatchEntry& entry) {
    return TouchesFiles(entry.method) && ExpandedArchiveName(FieldText(entry.name)).empty();
}

// The sizes of the entries' files before the update, taken side by side.
void KnowSizesBefore(const std::vector<PatchEntry>& entries, const std::string& installDir,
                     RoomLedger& ledger) {
    std::vector<std::string> paths;
    for (const PatchEntry& entry : entries)
        if (SizesItsFile(entry)) paths.push_back(installDir + FieldText(entry.name));
    std::vector<int64_t> sizes(paths.size(), -1);
    ForEachSideBySide(paths.size(), std::clamp<size_t>(paths.size() / kSizesPerThread, 1, kSizeThreads),
                      [&paths, &sizes](size_t i) { sizes[i] = FileSizeAt(paths[i]); });
    for (size_t i = 0; i < paths.size(); ++i)
        ledger.KnowSizeBefore(paths[i], sizes[i]);
}

void CountMember(const RoomLedger& ledger, const DatIndexRecord& record, ExpandRoom& expand) {
    const int64_t room = ledger.Written(std::max(record.size, int32_t{0}));
    expand.all += room;
    if (ExpandWritesMember(kDataArchive, FieldText(record.name))) expand.tga += room;
}

// The length of the archive that a Dat entry rebuilds, and what an expand of it would write.
// -1 when its sub-table cannot be read (the rebuild then fails before it writes).
int64_t RebuiltArchiveSize(const std::string& packagePath, int32_t offset, const RoomLedger& ledger,
                           ExpandRoom& expand) {
    DatSubTableCursor table;
    if (!OpenDatSubTable(packagePath, offset, table)) return -1;
    int64_t size = DatDataStart(table.count);
    DatSubEntry entry;
    int64_t blockPosition = 0;
    SubEntryRead read;
    while ((read = NextDatSubEntry(table, entry, blockPosition)) == SubEntryRead::Entry) {
        size += std::max(entry.record.size, int32_t{0});
        CountMember(ledger, entry.record, expand);
    }
    return read == SubEntryRead::End ? size : -1;
}

// What an expand of the archive as it stands on the disk would write.
ExpandRoom CurrentArchiveExpandRoom(const std::string& archivePath, const RoomLedger& ledger) {
    ExpandRoom expand;
    DatIndex index;
    if (ReadDatIndex(archivePath, index))
        for (const DatIndexRecord& record : index.records)
            CountMember(ledger, record, expand);
    return expand;
}

}  // namespace

uint64_t EstimateUpdateRoom(const std::string& packagePath, int32_t dataOffset,
                            const std::vector<PatchEntry>& entries, const std::string& installDir,
                            uint64_t blockSize) {
    RoomLedger ledger(blockSize);
    std::map<std::string, ExpandRoom> rebuiltArchives;  // by path: what an expand of the new one writes
    DeltaHeaderWindow headers(packagePath);
    KnowSizesBefore(entries, installDir, ledger);
    int32_t offset = dataOffset;
    for (const PatchEntry& entry : entries) {
        const std::string name = FieldText(entry.name);
        const std::string target = installDir + name;
        const std::string expanded = ExpandedArchiveName(name);
        if (!expanded.empty()) {
            const std::string archive = installDir + expanded;
            const auto rebuilt = rebuiltArchives.find(archive);
            const ExpandRoom room = rebuilt != rebuiltArchives.end()
                                        ? rebuilt->second
                                        : CurrentArchiveExpandRoom(archive, ledger);
            ledger.Take(expanded == kDataArchive ? room.tga : room.all);
        } else if (entry.method == Diff || entry.method == Replace || entry.method == Add) {
            // A patch needs the file it patches: without it nothing is written.
            const bool written = entry.method != Diff || ledger.SizeOf(target) >= 0;
            const int64_t newSize =
                headers.NewSize(offset, entry.payloadSize);  // -1: the applier stops before it writes
            if (written && newSize >= 0) ledger.Replace(target, newSize);
        } else if (entry.method == Delete) {
            ledger.Remove(target);
        } else if (entry.method == Dat && ledger.SizeOf(target) >= 0) {
            ExpandRoom expand;
            const int64_t newSize = RebuiltArchiveSize(packagePath, offset, ledger, expand);
            if (newSize >= 0) {
                ledger.Replace(target, newSize);
                rebuiltArchives[target] = expand;
            }
        }
        offset = NextPayloadOffset(offset, entry.payloadSize);
    }
    return static_cast<uint64_t>(ledger.Peak() + kFixedMargin);
}

}  // namespace orv
