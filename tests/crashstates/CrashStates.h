#pragma once
// The disk states a crash may leave at a point of a recorded run, under a model of a journaling
// file system in ordered mode (ext4's default; close to NTFS for metadata):
//   - what was flushed is there: a file's content after its flush, a directory's entries (names
//     made, renamed or removed in it) after a flush of that directory;
//   - a file's data written since its last flush may be missing, partly there (the earlier of
//     its writes) or all there;
//   - each change of a directory entry not yet made durable by a flush of its directory (of both
//     directories, for a rename) may be there or not, independently of the others.
// A change that cannot stand without one left out (a file renamed into a directory whose making
// was lost) is left out with it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/crashstates/DiskRecording.h"

namespace orv::crash {

// Directories and files below the client, by relative host path.
struct DiskState {
    std::set<std::string> directories;
    std::map<std::string, std::vector<uint8_t>> files;
};

// How much of the data written since each file's last flush survives.
enum class DataChoice { None, Earlier, All };

struct Variant {
    std::vector<bool> present;  // for each pending entry change, in order: whether it survives
    DataChoice data = DataChoice::All;
};

// The run after its first opCount operations, as the model sees it.
class CrashPoint {
  public:
    CrashPoint(const DiskState& before, const std::vector<Op>& ops, size_t opCount);

    // Entry changes not yet durable, as the operations that made them.
    const std::vector<const Op*>& PendingChanges() const { return pendingOps_; }
    bool HasUnflushedData() const;
    DiskState Build(const Variant& variant) const;

  private:
    struct FileData {
        std::vector<uint8_t> durable;
        std::vector<const Op*> unflushed;  // opened empty or written since the last flush
    };
    struct EntryChange {
        const Op* op = nullptr;
        size_t file = 0;  // the file it links, moves or unlinks
        std::set<std::string> unflushedDirectories;
    };

    const DiskState& before_;
    std::vector<FileData> files_;
    std::map<std::string, size_t> baseFiles_;  // the files of before_, by path
    std::vector<EntryChange> changes_;
    std::vector<const Op*> pendingOps_;
};

// The variants to check at a point: every combination of the pending changes where they are
// few, else none, all, each one alone and all but each one; and each way data may survive.
// quick: only none and all, of changes and data.
std::vector<Variant> VariantsAt(const CrashPoint& point, bool quick);

std::string Describe(const Variant& variant);

}  // namespace orv::crash
