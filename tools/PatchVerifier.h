#pragma once
// Applies a freshly built patcher, unattended, to a copy of the old tree and compares the result
// with what the patcher is meant to produce: the new tree, plus the loose files its expand
// commands unpack from the new archives.

#include <string>
#include <vector>

namespace orv {

struct VerifyOptions {
    std::string patcherPath;  // host paths
    std::string oldDir;
    std::string newDir;
    bool expandData = false;  // the expand commands the patcher carries
    bool expandObj = false;
};

struct VerifyReport {
    int patcherStatus = 0;                     // the patcher's exit status; -1 when it did not exit
    std::string patcherOutput;                 // what it printed, its reason for a refusal among it
    std::vector<std::string> fileDifferences;  // "missing: a", "differs: a", "not expected: a"
    // Folders that hold no file and are on one side only. A package can neither remove a folder
    // nor make an empty one, so these are limits of the format, not faults of this patcher.
    std::vector<std::string> leftOverFolders;
    std::vector<std::string> missingEmptyFolders;

    bool Verified() const { return patcherStatus == 0 && fileDifferences.empty(); }
};

// False with a message when the verification itself cannot run (no scratch space, say).
bool VerifyPatcher(const VerifyOptions& options, VerifyReport& report, std::string& error);

}  // namespace orv
