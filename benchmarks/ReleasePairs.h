#pragma once
// Real release pairs for the benchmarks: one file out of two versions of a Debian package,
// fetched with `apt-get download` and unpacked with `dpkg-deb -x` into the benchmark data
// folder, once. Later runs find the files there and fetch nothing.

#include <optional>
#include <string>

namespace orv::bench {

struct ReleasePair {
    std::string oldFile, newFile;
};

// The path of member (a path inside the package, such as "usr/lib/x/libx.so") of
// package=version, kept under dataDir/releases/. Fetched and unpacked the first time only;
// nothing else of the package is kept. Empty, with the reason on stderr, when apt or dpkg fail
// or the package has no such member.
std::string FetchReleaseFile(const std::string& dataDir, const std::string& package,
                             const std::string& version, const std::string& member);

// The same member of two versions of one package.
std::optional<ReleasePair> FetchReleasePair(const std::string& dataDir, const std::string& package,
                                            const std::string& oldVersion, const std::string& newVersion,
                                            const std::string& member);

}  // namespace orv::bench
