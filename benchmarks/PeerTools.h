#pragma once
// The peers the benchmarks are measured against: Debian's bsdiff (slow enough on large files that
// its figures are kept in the data folder and reused), HDiffPatch's hdiffz and hpatchz where they
// have been built into the data folder, and Debian's bspatch, which every patch must satisfy.

#include <optional>
#include <string>

#include "benchmarks/ChildProcess.h"

namespace orv::bench {

// A peer's run: measured now, or read back from an earlier run's figures.
struct PeerRun {
    ChildRun run;
    bool cached = false;
};

// bsdiff from oldFile to newFile into patchFile, its figures kept in figuresFile. Unless fresh,
// an earlier run's patch and figures are taken instead of running it again.
PeerRun RunBsdiff(const std::string& oldFile, const std::string& newFile, const std::string& patchFile,
                  const std::string& figuresFile, bool fresh);

// Where hdiffz is expected: dataDir/hdiffpatch/hdiffz.
std::string HdiffzPath(const std::string& dataDir);
// Whether it is there and runs.
bool HdiffzBuilt(const std::string& dataDir);

// Where hpatchz is expected: dataDir/hdiffpatch/hpatchz, built beside hdiffz from the same
// sources with the same options (target hpatchz; see MkPatchBenchmark.cpp's header).
std::string HpatchzPath(const std::string& dataDir);
bool HpatchzBuilt(const std::string& dataDir);

// Whether Debian's bspatch turns oldFile into newFile with patchFile. scratch is written and
// removed.
bool BspatchAgrees(const std::string& oldFile, const std::string& newFile, const std::string& patchFile,
                   const std::string& scratch);

// The machine's load averages over 1, 5 and 15 minutes, as the kernel gives them.
std::string LoadAverages();

// The processor's name from /proc/cpuinfo, as the figures depend on it; "unknown" without it.
std::string ProcessorName();

}  // namespace orv::bench
