// Times the whole package builder as a publisher runs it, `mkpatch --old A --new B -o OUT`, on
// two client trees that differ in one file, side by side with Debian's bsdiff and HDiffPatch's
// `hdiffz -BSD` (which writes the same BSDIFF40 format) on that file alone, each in a process of
// its own, alternating: CPU time (user + system, from the process's rusage; the median and the
// range over the rounds, five unless asked), wall time, peak memory, delta sizes and their
// ratios, and the processor's name. The files are real releases, fetched once into the data
// folder with apt-get:
//   libjvm.so    (23 MiB)  openjdk-17-jre-headless 17.0.19+10-1~deb12u2 -> 17.0.21.1+2-1~deb12u1
//   modules     (123 MiB)  the runtime's class archive, same releases
//   grubx64.efi   (4 MiB)  a Windows PE file, as the client's are: GRUB's signed EFI program,
//                          grub-efi-amd64-signed 1+2.06+13+deb12u1 -> 1+2.06+13+deb12u2
// A tree is Orvanta.exe (the same in both), config/current_version.ini (1.0.1, 1.0.2) and the
// file. mkpatch's delta is read out of the patcher it writes and checked with Debian's bspatch,
// and so is hdiffz's. bsdiff takes over a minute on modules: it is measured afresh in every
// run, once, beside the medians of the others; its patch and figures are kept in the data folder,
// shared with delta_writer_benchmark, and --reuse-bsdiff takes them instead (the output says so).
//
// A memory case runs mkpatch on two trees that each hold a resource archive data.dat, at two
// sizes (default 128 and 384 MiB, --archive-megabytes A,B), made once from the machine's own
// shared libraries as archive_benchmark makes its archive: 89% of the members kept, 10% edited,
// 1% dropped and 1% added. It reports mkpatch's peak memory against the archive's size: the
// resident peak, which counts the mapped archives' pages, and the anonymous peak (RssAnon,
// sampled every few milliseconds), which does not. The sampling would take CPU time from the
// work, so it is done in one more run of mkpatch after the timed ones, for every case.
//
// hdiffz is looked for in DATA/hdiffpatch/hdiffz; without it the benchmark measures the others
// and says so. To build it there from HDiffPatch's sources (4.12, with the system's bzip2 and
// zlib; libbz2-dev and zlib1g-dev):
//   git clone https://github.com/sisong/HDiffPatch DATA/hdiffpatch
//   make -C DATA/hdiffpatch LDEF=0 ZLIB=2 LZMA=0 ZSTD=0 MD5=0 XXH=0 VCD=0 BSD=1 BZIP2=2 MT=1 hdiffz
// It runs as `hdiffz -d -BSD OLD NEW OUT`: its defaults (four threads) without the check of the
// patch it wrote (-d), since mkpatch makes no such check unless asked (--verify). Both patches are
// checked with Debian's bspatch after the timed runs.
//
//   build/bin/mkpatch_benchmark [--data DIR] [--case libjvm.so|modules|grubx64.efi|archives] [--rounds N]
//                               [--archive-megabytes A,B] [--reuse-bsdiff] [benchmark options]

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/ChildProcess.h"
#include "benchmarks/ClientTrees.h"
#include "benchmarks/PeerTools.h"
#include "benchmarks/ReleasePairs.h"
#include "package/PackageReader.h"
#include "package/PackageRecords.h"
#include "platform/HostPath.h"
#include "tools/HostFiles.h"

namespace {

namespace fs = std::filesystem;
using orv::bench::ChildRun;
using orv::bench::PeerRun;

constexpr const char* kOldVersion = "1.0.1";
constexpr const char* kNewVersion = "1.0.2";

struct Programs {
    std::string mkpatch, stub, hdiffz;  // hdiffz empty: not built
    std::string dataDir;
    bool reuseBsdiff = false;
} g_programs;

// Two client trees, the patcher mkpatch writes from them, and the runs of mkpatch.
struct Trees {
    std::string dir, oldTree, newTree, outDir;
    std::string patcher() const { return outDir + "/Orvanta_" + kOldVersion + "_" + kNewVersion + ".run"; }
    std::string log() const { return dir + "/mkpatch.log"; }
};

// A release pair: one changed file in the trees.
struct PairCase {
    std::string name;  // the file's name, in the trees and in the data folder
    std::string oldFile, newFile;
    double bsdiffGoal = 0;  // the CPU share of bsdiff's that mkpatch should stay within; 0: none
    Trees trees;
    std::vector<ChildRun> mkpatch, hdiffz;
    long mkpatchAnonKilobytes = 0;  // from a run of its own
    std::optional<PeerRun> bsdiff;
    std::string hdiffzPatch() const { return g_programs.dataDir + "/" + name + ".hdiffz.patch"; }
    std::string bsdiffPatch() const { return g_programs.dataDir + "/" + name + ".bsdiff.patch"; }
    std::string bsdiffFigures() const { return g_programs.dataDir + "/" + name + ".bsdiff.figures"; }
    std::string mkpatchDelta() const { return trees.dir + "/" + name + ".mkpatch.delta"; }
};

// Two trees holding a data.dat archive each.
struct ArchiveCase {
    size_t megabytes = 0;
    Trees trees;
    uint64_t oldArchiveBytes = 0, newArchiveBytes = 0;
    size_t members = 0;
    std::vector<ChildRun> mkpatch;
    long mkpatchAnonKilobytes = 0;  // from a run of its own
};

std::vector<PairCase> g_pairs;
std::vector<ArchiveCase> g_archives;

Trees TreesIn(const std::string& dir) {
    return {dir, dir + "/" + kOldVersion, dir + "/" + kNewVersion, dir + "/out"};
}

// Where a pair's file comes from: member of package, in two versions.
struct Release {
    const char* package;
    const char* oldVersion;
    const char* newVersion;
};
constexpr Release kOpenJdk{"openjdk-17-jre-headless", "17.0.19+10-1~deb12u2", "17.0.21.1+2-1~deb12u1"};
constexpr Release kGrubSigned{"grub-efi-amd64-signed", "1+2.06+13+deb12u1", "1+2.06+13+deb12u2"};

bool AddPair(const std::string& name, const Release& release, const std::string& member, double bsdiffGoal) {
    const std::optional<orv::bench::ReleasePair> pair = orv::bench::FetchReleasePair(
        g_programs.dataDir, release.package, release.oldVersion, release.newVersion, member);
    if (!pair) return false;
    PairCase c;
    c.name = name;
    c.oldFile = pair->oldFile;
    c.newFile = pair->newFile;
    c.bsdiffGoal = bsdiffGoal;
    c.trees = TreesIn(g_programs.dataDir + "/mkpatch-trees/" + name);
    if (!orv::bench::MakeClientBase(c.trees.oldTree, kOldVersion) ||
        !orv::bench::MakeClientBase(c.trees.newTree, kNewVersion) ||
        !orv::bench::PlaceFile(c.oldFile, c.trees.oldTree + "/" + name) ||
        !orv::bench::PlaceFile(c.newFile, c.trees.newTree + "/" + name)) {
        std::fprintf(stderr, "cannot make the trees in %s\n", c.trees.dir.c_str());
        return false;
    }
    g_pairs.push_back(c);
    return true;
}

// The two trees of an archive case, made once: a file beside the trees records the archives'
// sizes and member count, and is written last.
bool AddArchiveCase(size_t megabytes) {
    ArchiveCase c;
    c.megabytes = megabytes;
    c.trees = TreesIn(g_programs.dataDir + "/mkpatch-archives-" + std::to_string(megabytes));
    const std::string madeFile = c.trees.dir + "/made";
    if (std::FILE* in = std::fopen(madeFile.c_str(), "r")) {
        unsigned long long oldBytes = 0, newBytes = 0, members = 0;
        const bool read = std::fscanf(in, "%llu %llu %llu", &oldBytes, &newBytes, &members) == 3;
        std::fclose(in);
        if (read) {
            c.oldArchiveBytes = oldBytes;
            c.newArchiveBytes = newBytes;
            c.members = members;
            g_archives.push_back(c);
            return true;
        }
    }
    std::printf("making two trees with a %zu MiB data.dat (once) in %s\n", megabytes, c.trees.dir.c_str());
    orv::bench::ArchivePair archives;
    if (!orv::bench::MakeClientBase(c.trees.oldTree, kOldVersion) ||
        !orv::bench::MakeClientBase(c.trees.newTree, kNewVersion) ||
        !orv::bench::MakeArchivePair(c.trees.oldTree + "/data.dat", c.trees.newTree + "/data.dat", megabytes,
                                     archives)) {
        std::fprintf(stderr, "cannot make the trees in %s\n", c.trees.dir.c_str());
        return false;
    }
    c.oldArchiveBytes = archives.oldBytes;
    c.newArchiveBytes = archives.newBytes;
    c.members = archives.members;
    std::FILE* made = std::fopen(madeFile.c_str(), "w");
    if (made == nullptr) return false;
    std::fprintf(made, "%llu %llu %llu\n", static_cast<unsigned long long>(c.oldArchiveBytes),
                 static_cast<unsigned long long>(c.newArchiveBytes),
                 static_cast<unsigned long long>(c.members));
    std::fclose(made);
    g_archives.push_back(c);
    return true;
}

ChildRun RunMkpatch(const Trees& trees, orv::bench::AnonPeak anonPeak = orv::bench::AnonPeak::NotSampled) {
    return orv::bench::RunChild(
        {g_programs.mkpatch, "--old", trees.oldTree, "--new", trees.newTree, "-o", trees.outDir}, trees.log(),
        anonPeak);
}

// One entry of the package in a patcher and where its payload starts in the file.
struct FoundEntry {
    orv::PatchEntry entry{};
    uint64_t payloadOffset = 0;
};

// The entry named name in the patcher that mkpatch wrote with the default stub.
std::optional<FoundEntry> FindEntry(const std::string& patcher, const std::string& name) {
    const uint64_t stubSize = fs::file_size(g_programs.stub);
    std::string internal;
    orv::LoadedPackage package;
    if (!orv::FromHostPath(patcher, internal) ||
        orv::ReadPatchTable(internal, static_cast<int32_t>(stubSize), package) != orv::PatchReadResult::Ok)
        return std::nullopt;
    uint64_t offset = stubSize + orv::kPatchHeaderSize + orv::kPatchEntrySize * package.entries.size();
    for (const orv::PatchEntry& entry : package.entries) {
        if (orv::FieldText(entry.name) == name) return FoundEntry{entry, offset};
        offset += static_cast<uint64_t>(entry.payloadSize);
    }
    return std::nullopt;
}

// Copies the delta of the pair's file out of mkpatch's patcher; its method, or -1 when it is
// not there.
int32_t ExtractDelta(const PairCase& c) {
    const std::optional<FoundEntry> found = FindEntry(c.trees.patcher(), c.name);
    if (!found) return -1;
    std::vector<uint8_t> delta(static_cast<size_t>(found->entry.payloadSize));
    std::FILE* in = std::fopen(c.trees.patcher().c_str(), "rb");
    const bool read = in != nullptr && fseeko(in, static_cast<off_t>(found->payloadOffset), SEEK_SET) == 0 &&
                      std::fread(delta.data(), 1, delta.size(), in) == delta.size();
    if (in != nullptr) std::fclose(in);
    return read && orv::WriteHostFile(c.mkpatchDelta(), delta) ? found->entry.method : -1;
}

// The CPU time and peak memory of a run, as the benchmark library's counters.
void ShowRun(benchmark::State& state, const ChildRun& run) {
    state.counters["cpu_s"] = run.cpuSeconds;
    state.counters["peak_MB"] = static_cast<double>(run.peakKilobytes) / 1024.0;
}

// mkpatch on the trees, once per iteration, each run kept.
void TimeMkpatch(benchmark::State& state, const Trees& trees, std::vector<ChildRun>& runs) {
    for (auto _ : state) {
        const ChildRun run = RunMkpatch(trees);
        state.SetIterationTime(run.seconds);
        runs.push_back(run);
    }
    ShowRun(state, runs.back());
}

// mkpatch on the trees once more, its anonymous memory sampled; its times are not among the
// others'.
void SampleMkpatchMemory(benchmark::State& state, const Trees& trees, long& anonKilobytes) {
    for (auto _ : state) {
        const ChildRun run = RunMkpatch(trees, orv::bench::AnonPeak::Sampled);
        state.SetIterationTime(run.seconds);
        anonKilobytes = run.peakAnonKilobytes;
    }
    state.counters["anon_MB"] = static_cast<double>(anonKilobytes) / 1024.0;
}

void MeasureMkpatch(benchmark::State& state, PairCase* c) {
    TimeMkpatch(state, c->trees, c->mkpatch);
    state.counters["patcher_bytes"] = static_cast<double>(fs::file_size(c->trees.patcher()));
}

void MeasureHdiffz(benchmark::State& state, PairCase* c) {
    for (auto _ : state) {
        fs::remove(c->hdiffzPatch());  // it will not write over a file
        const ChildRun run =
            orv::bench::RunChild({g_programs.hdiffz, "-d", "-BSD", c->oldFile, c->newFile, c->hdiffzPatch()},
                                 c->trees.dir + "/hdiffz.log");
        state.SetIterationTime(run.seconds);
        c->hdiffz.push_back(run);
    }
    ShowRun(state, c->hdiffz.back());
    state.counters["patch_bytes"] = static_cast<double>(fs::file_size(c->hdiffzPatch()));
}

void MeasureBsdiff(benchmark::State& state, PairCase* c) {
    for (auto _ : state) {
        if (!c->bsdiff)
            c->bsdiff = orv::bench::RunBsdiff(c->oldFile, c->newFile, c->bsdiffPatch(), c->bsdiffFigures(),
                                              !g_programs.reuseBsdiff);
        state.SetIterationTime(c->bsdiff->run.seconds);
    }
    state.SetLabel(c->bsdiff->cached ? "cached" : "");
    ShowRun(state, c->bsdiff->run);
    state.counters["patch_bytes"] = static_cast<double>(fs::file_size(c->bsdiffPatch()));
}

void MeasurePairMemory(benchmark::State& state, PairCase* c) {
    SampleMkpatchMemory(state, c->trees, c->mkpatchAnonKilobytes);
}

void MeasureArchives(benchmark::State& state, ArchiveCase* c) {
    TimeMkpatch(state, c->trees, c->mkpatch);
}

void MeasureArchiveMemory(benchmark::State& state, ArchiveCase* c) {
    SampleMkpatchMemory(state, c->trees, c->mkpatchAnonKilobytes);
}

double Megabytes(long kilobytes) {
    return static_cast<double>(kilobytes) / 1024.0;
}

// The median, least and most of some CPU times or ratios.
struct CpuSpread {
    double median = 0, least = 0, most = 0;
};

CpuSpread SpreadOfValues(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    const double median = values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    return {median, values.front(), values.back()};
}

CpuSpread SpreadOf(const std::vector<ChildRun>& runs) {
    std::vector<double> seconds;
    for (const ChildRun& run : runs)
        seconds.push_back(run.cpuSeconds);
    return SpreadOfValues(seconds);
}

// mkpatch's CPU time over hdiffz's in each round, the two runs of a round side by side.
CpuSpread RoundRatios(const std::vector<ChildRun>& ours, const std::vector<ChildRun>& peer) {
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size() && i < peer.size(); ++i)
        ratios.push_back(ours[i].cpuSeconds / peer[i].cpuSeconds);
    return SpreadOfValues(ratios);
}

void PrintPair(const PairCase& c) {
    const ChildRun ours = orv::bench::Median(c.mkpatch);
    const double oldMiB = static_cast<double>(fs::file_size(c.oldFile)) / (1 << 20);
    const int32_t method = ExtractDelta(c);
    const double ourSize = method < 0 ? 0 : static_cast<double>(fs::file_size(c.mkpatchDelta()));
    std::printf("\n%s (old file %.1f MiB): the whole mkpatch command, median of %zu runs\n", c.name.c_str(),
                oldMiB, c.mkpatch.size());
    std::printf(
        "  mkpatch      CPU %7.2f s, wall %7.2f s, peak %7.1f MB (%.2fx the old file; anonymous %.1f MB), "
        "delta "
        "%.0f bytes (%s), patcher %ju bytes\n",
        ours.cpuSeconds, ours.seconds, Megabytes(ours.peakKilobytes), Megabytes(ours.peakKilobytes) / oldMiB,
        Megabytes(c.mkpatchAnonKilobytes), ourSize,
        method == orv::Diff      ? "diff"
        : method == orv::Replace ? "from the empty file"
                                 : "NOT FOUND in the patcher",
        static_cast<uintmax_t>(fs::file_size(c.trees.patcher())));
    std::optional<ChildRun> hdiffz;
    double hdiffzSize = 0;
    if (!c.hdiffz.empty()) {
        hdiffz = orv::bench::Median(c.hdiffz);
        hdiffzSize = static_cast<double>(fs::file_size(c.hdiffzPatch()));
        std::printf(
            "  hdiffz -d -BSD CPU %7.2f s, wall %7.2f s, peak %7.1f MB (%.2fx the old file), patch %.0f bytes"
            ", median of %zu runs\n",
            hdiffz->cpuSeconds, hdiffz->seconds, Megabytes(hdiffz->peakKilobytes),
            Megabytes(hdiffz->peakKilobytes) / oldMiB, hdiffzSize, c.hdiffz.size());
    } else {
        std::printf("  hdiffz -BSD  not measured: not built in %s\n",
                    orv::bench::HdiffzPath(g_programs.dataDir).c_str());
    }
    const ChildRun& bsdiff = c.bsdiff->run;
    const double bsdiffSize = static_cast<double>(fs::file_size(c.bsdiffPatch()));
    std::printf(
        "  bsdiff       CPU %7.2f s, wall %7.2f s, peak %7.1f MB (%.2fx the old file), patch %.0f bytes%s\n",
        bsdiff.cpuSeconds, bsdiff.seconds, Megabytes(bsdiff.peakKilobytes),
        Megabytes(bsdiff.peakKilobytes) / oldMiB, bsdiffSize,
        c.bsdiff->cached ? " (figures of an earlier run, taken with --reuse-bsdiff)" : "");
    if (hdiffz) {
        const CpuSpread oursCpu = SpreadOf(c.mkpatch), peerCpu = SpreadOf(c.hdiffz);
        const CpuSpread ratio = RoundRatios(c.mkpatch, c.hdiffz);
        std::printf(
            "  CPU over %zu alternating rounds, median [least, most]: mkpatch %.2f s [%.2f, %.2f], "
            "hdiffz %.2f s [%.2f, %.2f]\n",
            c.mkpatch.size(), oursCpu.median, oursCpu.least, oursCpu.most, peerCpu.median, peerCpu.least,
            peerCpu.most);
        std::printf(
            "  mkpatch / hdiffz -BSD:  size %.3f (goal 0.95 at most); CPU %.3f, the median of the rounds' "
            "ratios %.3f [%.3f, %.3f] (goal 0.8 at most); wall %.3f\n",
            ourSize / hdiffzSize, ours.cpuSeconds / hdiffz->cpuSeconds, ratio.median, ratio.least, ratio.most,
            ours.seconds / hdiffz->seconds);
        std::printf(
            "  memory: mkpatch resident peak %.1f MB, anonymous peak %.1f MB; hdiffz resident peak %.1f MB; "
            "mkpatch anonymous / hdiffz resident %.2f (goal 1 at most on modules)\n",
            Megabytes(ours.peakKilobytes), Megabytes(c.mkpatchAnonKilobytes),
            Megabytes(hdiffz->peakKilobytes),
            Megabytes(c.mkpatchAnonKilobytes) / Megabytes(hdiffz->peakKilobytes));
    }
    if (c.bsdiffGoal > 0)
        std::printf(
            "  mkpatch / bsdiff:       CPU %.3f (goal %.3f at most), wall %.3f, size %.3f (goal 1 at most)\n",
            ours.cpuSeconds / bsdiff.cpuSeconds, c.bsdiffGoal, ours.seconds / bsdiff.seconds,
            ourSize / bsdiffSize);
    else
        std::printf("  mkpatch / bsdiff:       CPU %.3f, wall %.3f, size %.3f (goal 1 at most)\n",
                    ours.cpuSeconds / bsdiff.cpuSeconds, ours.seconds / bsdiff.seconds, ourSize / bsdiffSize);
    const std::string scratch = c.trees.dir + "/bspatched";
    const std::string empty = c.trees.dir + "/empty";
    orv::WriteHostFile(empty, {});
    const bool oursApplies = method >= 0 && orv::bench::BspatchAgrees(method == orv::Diff ? c.oldFile : empty,
                                                                      c.newFile, c.mkpatchDelta(), scratch);
    std::printf("  Debian's bspatch applies mkpatch's delta: %s", oursApplies ? "yes" : "NO");
    if (hdiffz)
        std::printf(", hdiffz's patch: %s",
                    orv::bench::BspatchAgrees(c.oldFile, c.newFile, c.hdiffzPatch(), scratch) ? "yes" : "NO");
    std::printf("\n");
}

void PrintArchives() {
    std::printf(
        "\nmemory: mkpatch on two trees that hold a data.dat archive each (89%% of the members kept, 10%% "
        "edited, 1%% dropped, 1%% added)\n");
    for (const ArchiveCase& c : g_archives) {
        const ChildRun run = orv::bench::Median(c.mkpatch);
        const double oldMiB = static_cast<double>(c.oldArchiveBytes) / (1 << 20);
        const std::optional<FoundEntry> dat = FindEntry(c.trees.patcher(), "data.dat");
        std::printf(
            "  old archive %7.1f MiB, %6zu members: CPU %6.2f s, wall %6.2f s, peak %7.1f MB (%.2fx the old "
            "archive), anonymous peak %6.1f MB%s\n",
            oldMiB, c.members, run.cpuSeconds, run.seconds, Megabytes(run.peakKilobytes),
            Megabytes(run.peakKilobytes) / oldMiB, Megabytes(c.mkpatchAnonKilobytes),
            dat && dat->entry.method == orv::Dat ? "" : "; NOT rebuilt member by member");
    }
    if (g_archives.size() >= 2) {
        const ArchiveCase& small = g_archives.front();
        const ArchiveCase& large = g_archives.back();
        const ChildRun smallRun = orv::bench::Median(small.mkpatch);
        const ChildRun largeRun = orv::bench::Median(large.mkpatch);
        const double more = static_cast<double>(large.oldArchiveBytes - small.oldArchiveBytes) / (1 << 20);
        // The resident peak counts the archives' mapped pages, which the kernel drops when memory
        // is short; the anonymous peak is what the machine must really have.
        std::printf(
            "  for each MiB more of archive the peak grows by %.2f MB, the anonymous peak by %.3f MB (goal: "
            "bounded by the members being worked on, not by the archives' sizes)\n",
            (Megabytes(largeRun.peakKilobytes) - Megabytes(smallRun.peakKilobytes)) / more,
            (Megabytes(large.mkpatchAnonKilobytes) - Megabytes(small.mkpatchAnonKilobytes)) / more);
    }
}

std::vector<size_t> ParseSizes(const char* text) {
    std::vector<size_t> sizes;
    for (const char* at = text; *at != '\0';) {
        char* end = nullptr;
        const unsigned long size = std::strtoul(at, &end, 10);
        if (end == at) break;
        if (size > 0) sizes.push_back(size);
        at = *end == ',' ? end + 1 : end;
    }
    return sizes;
}

template <typename Case>
void Register(const std::string& name, void (*measure)(benchmark::State&, Case*), Case* c) {
    benchmark::RegisterBenchmark(name.c_str(), measure, c)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> code = orv::bench::RunMeasureMode(argc, argv)) return *code;
    std::string only;
    int rounds = 5;
    std::vector<size_t> archiveSizes = {128, 384};
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--case") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--archive-megabytes") == 0 && i + 1 < argc) {
            archiveSizes = ParseSizes(argv[++i]);
        } else if (std::strcmp(argv[i], "--reuse-bsdiff") == 0) {
            g_programs.reuseBsdiff = true;
        } else {
            rest.push_back(argv[i]);
        }
    }
    orv::bench::BenchArguments arguments =
        orv::bench::ParseBenchArguments(static_cast<int>(rest.size()), rest.data());
    g_programs.dataDir = arguments.dataDir;
    fs::create_directories(g_programs.dataDir);
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    g_programs.mkpatch = (bin / "mkpatch").string();
    g_programs.stub = (bin / "patcher").string();
    if (orv::bench::HdiffzBuilt(g_programs.dataDir)) {
        g_programs.hdiffz = orv::bench::HdiffzPath(g_programs.dataDir);
    } else {
        std::printf(
            "hdiffz is not built in %s: measuring without it (the header of benchmarks/MkPatchBenchmark.cpp "
            "says how to build it)\n",
            orv::bench::HdiffzPath(g_programs.dataDir).c_str());
    }
    const std::string jdkLib = "usr/lib/jvm/java-17-openjdk-amd64/lib/";
    if ((only.empty() || only == "libjvm.so") &&
        !AddPair("libjvm.so", kOpenJdk, jdkLib + "server/libjvm.so", 1.0 / 6))
        return 1;
    if ((only.empty() || only == "modules") && !AddPair("modules", kOpenJdk, jdkLib + "modules", 1.0 / 25))
        return 1;
    if ((only.empty() || only == "grubx64.efi") &&
        !AddPair("grubx64.efi", kGrubSigned, "usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed", 0))
        return 1;
    if (only.empty() || only == "archives")
        for (const size_t megabytes : archiveSizes)
            if (!AddArchiveCase(megabytes)) return 1;
    const std::string loadBefore = orv::bench::LoadAverages();

    // mkpatch, hdiffz, mkpatch, hdiffz... so that both see the same machine; bsdiff once.
    for (PairCase& c : g_pairs) {
        for (int round = 0; round < rounds; ++round) {
            Register("mkpatch/" + c.name, MeasureMkpatch, &c);
            if (!g_programs.hdiffz.empty()) Register("hdiffz -BSD/" + c.name, MeasureHdiffz, &c);
            if (round == 0) Register("bsdiff/" + c.name, MeasureBsdiff, &c);
        }
        Register("mkpatch anonymous peak/" + c.name, MeasurePairMemory, &c);
    }
    for (ArchiveCase& c : g_archives) {
        Register("mkpatch/archives " + std::to_string(c.megabytes) + " MiB", MeasureArchives, &c);
        Register("mkpatch anonymous peak/archives " + std::to_string(c.megabytes) + " MiB",
                 MeasureArchiveMemory, &c);
    }
    int benchArgc = static_cast<int>(arguments.rest.size());
    benchmark::Initialize(&benchArgc, arguments.rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (const PairCase& c : g_pairs)
        if (!c.mkpatch.empty() && c.bsdiff) PrintPair(c);
    std::erase_if(g_archives, [](const ArchiveCase& c) { return c.mkpatch.empty(); });
    if (!g_archives.empty()) PrintArchives();
    std::printf("\n%s, %u cores; load averages (1, 5, 15 minutes) before the runs %s, after them %s\n",
                orv::bench::ProcessorName().c_str(), std::thread::hardware_concurrency(), loadBefore.c_str(),
                orv::bench::LoadAverages().c_str());
    return 0;
}
