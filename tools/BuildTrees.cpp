#include "tools/BuildTrees.h"

#include <algorithm>
#include <filesystem>

#include "package/ClientLayout.h"
#include "package/EntryNames.h"
#include "package/ExpandCommands.h"
#include "platform/CodePage936.h"
#include "platform/HostPath.h"
#include "tools/HostFiles.h"
#include "tools/MappedFile.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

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
    for (const auto& [wanted, archive] :
         {std::pair{options.expandData, kDataArchive}, {options.expandObj, kObjArchive}}) {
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
            error = "the patcher would refuse to expand the member " + shown + " of " + newRoot + "/" +
                    archive + ", " + refusal;
            return false;
        }
    }
    return true;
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

}  // namespace

// A file of a tree that cannot be read stops the build: taken for empty, it would make a patcher
// that writes the wrong bytes, or deletes them, while the build reports success.
bool CannotRead(const std::string& path, std::string& error) {
    error = "cannot read " + path + " (a file of the trees must be readable)";
    return false;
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
        MappedArchive oldArchive, newArchive;
        if (!ParseArchive(trees.oldRoot + "/" + trees.oldFiles[name], oldArchive) ||
            !ParseArchive(trees.newRoot + "/" + trees.newFiles[name], newArchive) ||
            std::ranges::equal(oldArchive.bytes, newArchive.bytes) ||
            !HasRebuildLayout(newArchive.index.records, newArchive.bytes.size()))
            continue;
        MappedArchive& old = trees.archives[name].first = std::move(oldArchive);
        trees.archives[name].second = std::move(newArchive);
        old.byName = MapFirstRecordsByName(old.index.records);  // its records stay where they are now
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

}  // namespace orv
