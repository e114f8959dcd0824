/*
 * Gets single files out of Debian packages and keeps them under the data folder, where the
 * presence of the file itself marks a finished fetch. A fetch passes through a staging folder in a
 * fixed order: download, find the package, unpack, check the member, move it into place. Each step
 * runs only if the one before succeeded, and an empty path tells the caller that one failed. A
 * pair is two such fetches, old version first.
 */
#include "benchmarks/ReleasePairs.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "benchmarks/ChildProcess.h"

namespace orv::bench {
namespace {

namespace fs = std::filesystem;

// The one .deb file that `apt-get download` left in folder.
std::optional<fs::path> DownloadedPackage(const fs::path& folder) {
    std::optional<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".deb") {
            // A second .deb makes the choice ambiguous, since directory order is unspecified, so
            // two give the same empty result as none.
            if (found) return std::nullopt;
            found = entry.path();
        }
    return found;
}

}  // namespace

std::string FetchReleaseFile(const std::string& dataDir, const std::string& package,
                             const std::string& version, const std::string& member) {
    // Package libfoo, version 1.2-3 and member usr/lib/x/libx.so give
    // releases/libfoo_1.2-3/usr/lib/x/libx.so.
    const fs::path kept = fs::path(dataDir) / "releases" / (package + "_" + version) / member;
    std::error_code error;
    if (fs::is_regular_file(kept, error)) return kept.string();

    // Everything happens in a staging folder; only the member is moved out of it, so that an
    // interrupted fetch leaves nothing behind that a later run would take for the file.
    const fs::path staging = fs::path(dataDir) / "releases" / (package + "_" + version + ".staging");
    // Leftovers of an interrupted run go first, as an old .deb or tree could be taken for this
    // fetch's own.
    fs::remove_all(staging, error);
    fs::create_directories(staging / "tree", error);
    if (error) {
        std::fprintf(stderr, "cannot make %s: %s\n", staging.c_str(), error.message().c_str());
        return {};
    }
    std::printf("fetching %s=%s (once) into %s\n", package.c_str(), version.c_str(), dataDir.c_str());
    std::string result;
    // result stays empty through every failing branch; only a completed move sets it.
    if (!RunProgram(staging, {"apt-get", "download", "-q", package + "=" + version})) {
        std::fprintf(stderr, "apt-get download %s=%s failed\n", package.c_str(), version.c_str());
    } else if (const std::optional<fs::path> deb = DownloadedPackage(staging); !deb) {
        std::fprintf(stderr, "apt-get download %s=%s left no single .deb\n", package.c_str(),
                     version.c_str());
    } else if (!RunProgram(staging, {"dpkg-deb", "-x", deb->string(), "tree"})) {
        std::fprintf(stderr, "dpkg-deb -x %s failed\n", deb->c_str());
    } else if (!fs::is_regular_file(staging / "tree" / member, error)) {
        std::fprintf(stderr, "%s=%s has no file %s\n", package.c_str(), version.c_str(), member.c_str());
    } else {
        fs::create_directories(kept.parent_path(), error);
        // Both paths lie under releases, so the rename normally stays on one file system and the
        // member appears whole or not at all. Its parent folders must exist first.
        if (!error) fs::rename(staging / "tree" / member, kept, error);
        if (error)
            std::fprintf(stderr, "cannot keep %s: %s\n", kept.c_str(), error.message().c_str());
        else
            result = kept.string();
    }
    // Success and failure both come through here, dropping the .deb and the rest of the tree. The
    // outcome is already settled, so an error in the removal does not change it.
    fs::remove_all(staging, error);
    return result;
}

std::optional<ReleasePair> FetchReleasePair(const std::string& dataDir, const std::string& package,
                                            const std::string& oldVersion, const std::string& newVersion,
                                            const std::string& member) {
    ReleasePair pair;
    pair.oldFile = FetchReleaseFile(dataDir, package, oldVersion, member);
    // A failed old version ends the pair before anything is fetched for the new one. If only the
    // new one fails, the old file stays kept and a later call finds it.
    if (pair.oldFile.empty()) return std::nullopt;
    pair.newFile = FetchReleaseFile(dataDir, package, newVersion, member);
    if (pair.newFile.empty()) return std::nullopt;
    return pair;
}

}  // namespace orv::bench
