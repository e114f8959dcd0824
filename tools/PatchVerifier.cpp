#include "tools/PatchVerifier.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "engine/archive/DatArchiveExpand.h"
#include "package/ClientLayout.h"
#include "package/DatArchiveFormat.h"
#include "platform/HostPath.h"
#include "tools/HostFiles.h"
#include "tools/ToolHost.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

// Unpacks the archives' members into the copy of the new tree at root, with the patcher's own
// expand, so that the copy is what the patcher is meant to leave.
bool ExpandLikeThePatcher(const fs::path& root, const VerifyOptions& options, std::string& error) {
    PatchJob job;
    if (!FromHostPath(HostPathText(root), job.installDir)) {
        error = "the path has no GBK form: " + HostPathText(root);
        return false;
    }
    job.installDir += '\\';
    IsClientDirectory(job.installDir);  // the archives lie in bin\ when the client does
    for (const auto& [wanted, archive] :
         {std::pair{options.expandData, kDataArchive}, {options.expandObj, kObjArchive}}) {
        if (wanted && ExpandDatArchive(job, archive) != 0) {
            error = std::string("the new tree's ") + archive + " cannot be expanded";
            return false;
        }
    }
    return true;
}

// True when path lies inside folder, at any depth.
bool IsInside(const fs::path& path, const fs::path& folder) {
    const auto [inFolder, inPath] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return inFolder == folder.end() && inPath != path.end();
}

struct TreeListing {
    std::set<fs::path> files;         // relative paths of everything but folders
    std::set<fs::path> folders;       // relative paths of all folders
    std::set<fs::path> emptyFolders;  // those that hold no file at any depth
};

TreeListing ListTree(const fs::path& root) {
    TreeListing listing;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const fs::path relative = fs::relative(entry.path(), root);
        if (entry.is_directory())
            listing.folders.insert(relative);
        else
            listing.files.insert(relative);
    }
    for (const fs::path& folder : listing.folders) {
        const auto below = listing.files.lower_bound(folder);  // a folder's files sort right after it
        if (below == listing.files.end() || !IsInside(*below, folder)) listing.emptyFolders.insert(folder);
    }
    return listing;
}

// The empty folders of one side that the other lacks, outermost only: an empty folder inside a
// left-over one is the same left-over.
std::vector<std::string> OneSided(const std::set<fs::path>& emptyFolders, const std::set<fs::path>& others) {
    std::vector<std::string> result;
    const fs::path* outer = nullptr;
    for (const fs::path& folder : emptyFolders) {
        if (others.count(folder) != 0) continue;
        if (outer != nullptr && IsInside(folder, *outer)) continue;
        outer = &folder;
        result.push_back(HostPathText(folder));
    }
    return result;
}

// The patcher's log of the update, which it leaves beside the client's executable.
bool IsUpdateLog(const fs::path& file) {
    const fs::path folder = file.parent_path();
    return (folder.empty() || folder == "bin") &&
           (file.filename() == kUpdateLogFileName || file.filename() == kPreviousUpdateLogFileName);
}

void Compare(const fs::path& actual, const fs::path& expected, VerifyReport& report) {
    const TreeListing got = ListTree(actual);
    const TreeListing want = ListTree(expected);
    for (const fs::path& file : want.files) {
        if (got.files.count(file) == 0)
            report.fileDifferences.push_back("missing: " + HostPathText(file));
        else if (ReadHostFile(HostPathText(actual / file)) != ReadHostFile(HostPathText(expected / file)))
            report.fileDifferences.push_back("differs: " + HostPathText(file));
    }
    for (const fs::path& file : got.files)
        if (want.files.count(file) == 0 && !IsUpdateLog(file))
            report.fileDifferences.push_back("not expected: " + HostPathText(file));
    report.leftOverFolders = OneSided(got.emptyFolders, want.folders);
    report.missingEmptyFolders = OneSided(want.emptyFolders, got.folders);
}

}  // namespace

bool VerifyPatcher(const VerifyOptions& options, VerifyReport& report, std::string& error) {
    report = VerifyReport{};
    std::string scratchText;
    if (!MakeScratchFolder(scratchText)) {
        error = "cannot make a scratch folder for the verification";
        return false;
    }
    const fs::path scratch = HostFsPath(scratchText);
    const fs::path client = scratch / "client";
    const fs::path newDir = HostFsPath(options.newDir);
    fs::path expected = newDir;
    std::error_code failure;
    fs::copy(HostFsPath(options.oldDir), client, fs::copy_options::recursive, failure);
    if (!failure && (options.expandData || options.expandObj)) {
        expected = scratch / "expected";
        fs::copy(newDir, expected, fs::copy_options::recursive, failure);
    }
    bool ok = !failure;
    if (failure) error = "cannot copy the trees for the verification: " + failure.message();
    if (ok && expected != newDir) ok = ExpandLikeThePatcher(expected, options, error);
    if (ok) {
        const std::string output = HostPathText(scratch / "patcher-output");
        std::string runError;
        report.patcherStatus = RunPatcherUnattended(options.patcherPath, HostPathText(client), output, runError);
        const std::vector<uint8_t> printed = ReadHostFile(output);
        report.patcherOutput.assign(printed.begin(), printed.end());
        report.patcherOutput += runError;
        if (report.patcherStatus == 0) Compare(client, expected, report);
    }
    fs::remove_all(scratch, failure);
    return ok;
}

}  // namespace orv
