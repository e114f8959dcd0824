#include "tools/PatchVerifier.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "engine/DatArchive.h"
#include "package/ClientLayout.h"
#include "platform/HostPath.h"
#include "tools/HostFiles.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

// Runs the patcher on client, unattended, with its output in outputFile. Gives the exit status,
// or -1 when it ended otherwise.
int RunPatcher(const std::string& patcher, const fs::path& client, const fs::path& outputFile) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDONLY);
        const int output = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (devNull < 0 || output < 0) _exit(127);
        dup2(devNull, 0);
        dup2(output, 1);
        dup2(output, 2);
        const std::string dir = "--dir=" + client.string();
        execl(patcher.c_str(), patcher.c_str(), dir.c_str(), "--install", static_cast<char*>(nullptr));
        dprintf(2, "cannot run %s: %s\n", patcher.c_str(), std::strerror(errno));  // a Windows stub, say
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Unpacks the archives' members into the copy of the new tree at root, with the patcher's own
// expand, so that the copy is what the patcher is meant to leave.
bool ExpandLikeThePatcher(const fs::path& root, const VerifyOptions& options, std::string& error) {
    PatchJob job;
    if (!FromHostPath(root.string(), job.installDir)) {
        error = "the path has no GBK form: " + root.string();
        return false;
    }
    job.installDir += '\\';
    IsClientDirectory(job.installDir);  // the archives lie in bin\ when the client does
    for (const auto& [wanted, archive] :
         {std::pair{options.expandData, "data.dat"}, {options.expandObj, "obj.dat"}}) {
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
        result.push_back(folder.string());
    }
    return result;
}

void Compare(const fs::path& actual, const fs::path& expected, VerifyReport& report) {
    const TreeListing got = ListTree(actual);
    const TreeListing want = ListTree(expected);
    for (const fs::path& file : want.files) {
        if (got.files.count(file) == 0)
            report.fileDifferences.push_back("missing: " + file.string());
        else if (ReadHostFile(actual / file) != ReadHostFile(expected / file))
            report.fileDifferences.push_back("differs: " + file.string());
    }
    for (const fs::path& file : got.files)
        if (want.files.count(file) == 0) report.fileDifferences.push_back("not expected: " + file.string());
    report.leftOverFolders = OneSided(got.emptyFolders, want.folders);
    report.missingEmptyFolders = OneSided(want.emptyFolders, got.folders);
}

}  // namespace

bool VerifyPatcher(const VerifyOptions& options, VerifyReport& report, std::string& error) {
    report = VerifyReport{};
    std::string pattern = (fs::temp_directory_path() / "mkpatch-verify-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        error = "cannot make a scratch folder for the verification";
        return false;
    }
    const fs::path scratch = pattern;
    const fs::path client = scratch / "client";
    fs::path expected = options.newDir;
    std::error_code failure;
    fs::copy(options.oldDir, client, fs::copy_options::recursive, failure);
    if (!failure && (options.expandData || options.expandObj)) {
        expected = scratch / "expected";
        fs::copy(options.newDir, expected, fs::copy_options::recursive, failure);
    }
    bool ok = !failure;
    if (failure) error = "cannot copy the trees for the verification: " + failure.message();
    if (ok && expected != fs::path(options.newDir)) ok = ExpandLikeThePatcher(expected, options, error);
    if (ok) {
        const fs::path output = scratch / "patcher-output";
        report.patcherStatus = RunPatcher(options.patcherPath, client, output);
        const std::vector<uint8_t> printed = ReadHostFile(output.string());
        report.patcherOutput.assign(printed.begin(), printed.end());
        if (report.patcherStatus == 0) Compare(client, expected, report);
    }
    fs::remove_all(scratch, failure);
    return ok;
}

}  // namespace orv
