#pragma once
// Builds a package-bearing patcher from two client trees: the stub with its offset slot filled,
// then the package that takes the old tree to the new one.

#include <optional>
#include <string>

namespace orv {

struct BuildOptions {
    std::string oldDir;  // host paths
    std::string newDir;
    std::optional<std::string> from;  // must equal the trees' version files when given (UTF-8)
    std::optional<std::string> to;
    std::string stubPath;
    std::string outDir = ".";
    unsigned jobs = 1;
    bool listSame = false;    // unchanged files become Same entries
    bool expandData = false;  // the two expand commands
    bool expandObj = false;
};

struct BuildResult {
    std::string patcherPath;  // host path of the written patcher
    size_t entryCount = 0;
};

// False with a message naming the cause (and the file) when the patcher cannot be built.
bool BuildPatcher(const BuildOptions& options, BuildResult& result, std::string& error);

}  // namespace orv
