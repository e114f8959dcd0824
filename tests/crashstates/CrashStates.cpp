/*
 * Replays a recorded run up to a chosen operation and builds the disk contents a crash there could
 * leave. The CrashPoint constructor gives each file an index that stays with it through renames,
 * and splits data and name changes into durable and pending. VariantsAt picks what survives of the
 * pending part, and Build replays the name changes from the starting state under one such choice.
 * Flag i of a Variant speaks of entry i of PendingChanges, so a variant fits the point it was made
 * for.
 */
#include "tests/crashstates/CrashStates.h"

#include <algorithm>

namespace orv::crash {
namespace {

// The client's own folder is the empty string: "a" gives "" and "d/f" gives "d".
std::string Parent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void ApplyData(std::vector<uint8_t>& content, const Op& op) {
    if (op.kind == DiskEvent::FileOpenedEmpty) {
        content.clear();
        return;
    }
    // A write grows the content but never shrinks it, and a gap before the offset is filled with
    // zeros. With "ne" present, two bytes at offset 2 give an end of 4.
    const size_t end = static_cast<size_t>(op.offset) + op.data.size();
    if (content.size() < end) content.resize(end);
    std::copy(op.data.begin(), op.data.end(), content.begin() + op.offset);
}

// What a name stands for while the state is built.
struct Node {
    bool directory = false;
    size_t file = 0;
};

bool ParentExists(const std::map<std::string, Node>& names, const std::string& path) {
    const std::string parent = Parent(path);
    if (parent.empty()) return true;
    const auto found = names.find(parent);
    return found != names.end() && found->second.directory;
}

bool HasChildren(const std::map<std::string, Node>& names, const std::string& directory) {
    // Paths sort as strings, so the first name after "d/" is a child of "d" if there is one.
    const auto next = names.upper_bound(directory + "/");
    return next != names.end() && next->first.compare(0, directory.size() + 1, directory + "/") == 0;
}

}  // namespace

// Holds a reference to before and pointers into ops, so both must outlive this object, and ops
// must not be reallocated meanwhile. opCount must not exceed ops.size().
CrashPoint::CrashPoint(const DiskState& before, const std::vector<Op>& ops, size_t opCount) : before_(before) {
    // The run replayed as it happened: which file each name stands for, and what is durable.
    std::map<std::string, Node> names;
    for (const std::string& directory : before.directories)
        names[directory] = {true, 0};
    for (const auto& [path, content] : before.files) {
        baseFiles_[path] = files_.size();
        names[path] = {false, files_.size()};
        files_.push_back({content, {}});
    }
    for (size_t i = 0; i < opCount; ++i) {
        const Op& op = ops[i];
        const auto named = names.find(op.path);
        switch (op.kind) {
            case DiskEvent::FileOpenedEmpty:
                if (named != names.end() && !named->second.directory) {
                    // Emptying an existing file changes its data and no directory entry, so it
                    // waits for a file flush like a write.
                    files_[named->second.file].unflushed.push_back(&op);
                } else {
                    names[op.path] = {false, files_.size()};
                    changes_.push_back({&op, files_.size(), {Parent(op.path)}});
                    files_.push_back({});
                }
                break;
            case DiskEvent::Wrote:
                if (named != names.end()) files_[named->second.file].unflushed.push_back(&op);
                break;
            case DiskEvent::FileFlushed:
                if (named != names.end()) {
                    FileData& file = files_[named->second.file];
                    // Applied in recorded order, since a later write may overlap an earlier one or
                    // follow a truncation.
                    for (const Op* data : file.unflushed)
                        ApplyData(file.durable, *data);
                    file.unflushed.clear();
                }
                break;
            case DiskEvent::Renamed: {
                const auto source = names.find(op.from);
                if (source == names.end()) break;
                // Copied first, because erasing the entry invalidates the iterator.
                const Node node = source->second;
                names.erase(source);
                names[op.path] = node;
                // A rename is durable once both folders are flushed. Within one folder the set
                // holds a single path, so one flush is enough.
                changes_.push_back({&op, node.file, {Parent(op.from), Parent(op.path)}});
                break;
            }
            case DiskEvent::Removed:
            case DiskEvent::DirectoryRemoved:
                if (named == names.end()) break;
                changes_.push_back({&op, named->second.file, {Parent(op.path)}});
                names.erase(named);
                break;
            case DiskEvent::DirectoryMade:
                names[op.path] = {true, 0};
                changes_.push_back({&op, 0, {Parent(op.path)}});
                break;
            case DiskEvent::DirectoryFlushed:
                for (EntryChange& change : changes_)
                    change.unflushedDirectories.erase(op.path);
                break;
        }
    }
    for (const EntryChange& change : changes_)
        if (!change.unflushedDirectories.empty()) pendingOps_.push_back(change.op);
}

bool CrashPoint::HasUnflushedData() const {
    return std::any_of(files_.begin(), files_.end(), [](const FileData& file) { return !file.unflushed.empty(); });
}

DiskState CrashPoint::Build(const Variant& variant) const {
    std::map<std::string, Node> names;
    for (const std::string& directory : before_.directories)
        names[directory] = {true, 0};
    for (const auto& [path, file] : baseFiles_)
        names[path] = {false, file};
    size_t pending = 0;
    for (const EntryChange& change : changes_) {
        const bool durable = change.unflushedDirectories.empty();
        // The index moves on only for a pending change, so variant.present needs one flag for each
        // of them.
        if (!durable && !variant.present[pending++]) continue;
        const Op& op = *change.op;
        switch (op.kind) {
            case DiskEvent::FileOpenedEmpty:
                if (ParentExists(names, op.path)) names[op.path] = {false, change.file};
                break;
            case DiskEvent::Renamed: {
                if (!ParentExists(names, op.path)) break;
                // The source name may be absent because its creation was lost, yet the file still
                // appears under the new name. After a.new is opened and renamed to a, keeping just
                // the rename gives a with the new content.
                const auto source = names.find(op.from);
                if (source != names.end() && !source->second.directory && source->second.file == change.file)
                    names.erase(source);
                names[op.path] = {false, change.file};
                break;
            }
            case DiskEvent::Removed: {
                // A name that stands for another file stays. If a.new was renamed over a and a was
                // then removed, losing the rename but keeping the removal leaves the old a.
                const auto found = names.find(op.path);
                if (found != names.end() && !found->second.directory && found->second.file == change.file)
                    names.erase(found);
                break;
            }
            case DiskEvent::DirectoryMade:
                if (ParentExists(names, op.path) && names.count(op.path) == 0) names[op.path] = {true, 0};
                break;
            case DiskEvent::DirectoryRemoved: {
                // A folder stays while something is still in it, as when the removal of a file
                // inside was lost.
                const auto found = names.find(op.path);
                if (found != names.end() && found->second.directory && !HasChildren(names, op.path))
                    names.erase(found);
                break;
            }
            default:
                break;
        }
    }
    DiskState state;
    for (const auto& [path, node] : names) {
        if (node.directory) {
            state.directories.insert(path);
            continue;
        }
        const FileData& file = files_[node.file];
        std::vector<uint8_t> content = file.durable;
        // Two unflushed writes give one for Earlier, and a single one gives none. Truncating an
        // existing file counts too, so a file reopened empty and written once comes out empty
        // under Earlier.
        const size_t kept = variant.data == DataChoice::All       ? file.unflushed.size()
                            : variant.data == DataChoice::Earlier ? file.unflushed.size() / 2
                                                                  : 0;
        for (size_t k = 0; k < kept; ++k)
            ApplyData(content, *file.unflushed[k]);
        state.files[path] = std::move(content);
    }
    return state;
}

std::vector<Variant> VariantsAt(const CrashPoint& point, bool quick) {
    const size_t pending = point.PendingChanges().size();
    std::vector<std::vector<bool>> choices;
    if (quick) {
        choices = {std::vector<bool>(pending, false), std::vector<bool>(pending, true)};
    } else if (pending <= 4) {
        // Bit k of the mask decides change k: with two pending, mask 2 keeps just the second. With
        // none pending the loop runs once and gives one empty choice.
        for (size_t mask = 0; mask < (size_t{1} << pending); ++mask) {
            std::vector<bool> present(pending);
            for (size_t k = 0; k < pending; ++k)
                present[k] = (mask >> k & 1) != 0;
            choices.push_back(present);
        }
    } else {
        // The number of combinations doubles with each change, while this list grows by two: five
        // pending give 12 choices rather than 32.
        choices = {std::vector<bool>(pending, false), std::vector<bool>(pending, true)};
        for (size_t k = 0; k < pending; ++k) {
            std::vector<bool> alone(pending, false);
            alone[k] = true;
            choices.push_back(alone);
            std::vector<bool> allBut(pending, true);
            allBut[k] = false;
            choices.push_back(allBut);
        }
    }
    // With nothing unflushed each data choice builds the same state, so one is enough.
    std::vector<DataChoice> data = {DataChoice::All};
    if (point.HasUnflushedData())
        data = quick ? std::vector<DataChoice>{DataChoice::None, DataChoice::All}
                     : std::vector<DataChoice>{DataChoice::None, DataChoice::Earlier, DataChoice::All};
    std::vector<Variant> variants;
    for (const std::vector<bool>& present : choices)
        for (DataChoice d : data)
            variants.push_back({present, d});
    return variants;
}

std::string Describe(const Variant& variant) {
    std::string text = "pending entry changes kept: ";
    for (bool present : variant.present)
        text += present ? '1' : '0';
    if (variant.present.empty()) text += "(none pending)";
    text += "; unflushed data kept: ";
    text += variant.data == DataChoice::All ? "all" : variant.data == DataChoice::Earlier ? "the earlier half" : "none";
    return text;
}

}  // namespace orv::crash
