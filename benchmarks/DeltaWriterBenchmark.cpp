// Diffs real release pairs, and one made-up pair, with our delta writer and with Debian's
// bsdiff, each in a process of its own, and prints CPU and wall times, peak memories, patch
// sizes and their ratios. The real pairs are files of two versions of Debian packages, fetched
// once into the data folder:
//   libjvm.so  (23 MiB)  openjdk-17-jre-headless 17.0.19+10-1~deb12u2 -> 17.0.21.1+2-1~deb12u1
//   libmergedlo.so (66 MiB) libreoffice-core 4:7.4.7-1+deb12u13 -> 4:7.4.7-1+deb12u14
//   modules (123 MiB, the runtime's class archive) of the same openjdk-17-jre-headless pair
// bsdiff takes minutes on the large files; it is measured afresh in every run all the same, and
// its patch and figures are kept in the data folder, where --reuse-bsdiff takes them instead (the
// output says so). Every patch
// of ours is checked with Debian's bspatch.
//
//   build/bin/delta_writer_benchmark [--data DIR] [--megabytes N] [--case NAME] [--rounds N]
//                                    [--reuse-bsdiff] [benchmark options]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "benchmarks/BenchFiles.h"
#include "benchmarks/ChildProcess.h"
#include "benchmarks/PeerTools.h"
#include "benchmarks/ReleasePairs.h"
#include "patching/write/DeltaWriter.h"
#include "tools/HostFiles.h"

namespace {

namespace fs = std::filesystem;
using orv::bench::ChildRun;

struct Case {
    std::string name;
    std::string dataDir;
    std::string oldFile, newFile;
    std::vector<ChildRun> ours;
    std::optional<ChildRun> bsdiff;
    bool bsdiffCached = false;
    std::string ourPatch() const { return dataDir + "/" + name + ".ours.patch"; }
    std::string bsdiffPatch() const { return dataDir + "/" + name + ".bsdiff.patch"; }
    std::string bsdiffFigures() const { return dataDir + "/" + name + ".bsdiff.figures"; }
};

std::vector<Case> g_cases;
bool g_reuseBsdiff = false;

std::string Self() {
    return fs::canonical("/proc/self/exe").string();
}

void MeasureOurs(benchmark::State& state, Case* c) {
    for (auto _ : state) {
        const ChildRun run = orv::bench::RunChild({Self(), "--diff", c->oldFile, c->newFile, c->ourPatch()});
        state.SetIterationTime(run.seconds);
        c->ours.push_back(run);
    }
    state.counters["cpu_s"] = c->ours.back().cpuSeconds;
    state.counters["peak_MB"] = static_cast<double>(c->ours.back().peakKilobytes) / 1024.0;
    state.counters["patch_bytes"] = static_cast<double>(fs::file_size(c->ourPatch()));
}

void MeasureBsdiff(benchmark::State& state, Case* c) {
    for (auto _ : state) {
        if (!c->bsdiff) {
            const orv::bench::PeerRun peer = orv::bench::RunBsdiff(c->oldFile, c->newFile, c->bsdiffPatch(),
                                                                   c->bsdiffFigures(), !g_reuseBsdiff);
            c->bsdiff = peer.run;
            c->bsdiffCached = peer.cached;
        }
        state.SetIterationTime(c->bsdiff->seconds);
    }
    state.SetLabel(c->bsdiffCached ? "cached" : "");
    state.counters["cpu_s"] = c->bsdiff->cpuSeconds;
    state.counters["peak_MB"] = static_cast<double>(c->bsdiff->peakKilobytes) / 1024.0;
    state.counters["patch_bytes"] = static_cast<double>(fs::file_size(c->bsdiffPatch()));
}

int DiffInChild(const char* oldFile, const char* newFile, const char* patchFile) {
    const orv::bench::MappedFile oldBytes(oldFile), newBytes(newFile);
    if (!oldBytes.ok() || !newBytes.ok()) return 1;
    std::vector<uint8_t> patch;
    if (!orv::MakeDelta(oldBytes.bytes(), newBytes.bytes(), patch)) return 1;
    return orv::WriteHostFile(patchFile, patch) ? 0 : 1;
}

void PrintSummary(const Case& c) {
    const ChildRun ours = orv::bench::Median(c.ours);
    const ChildRun& peer = *c.bsdiff;
    const double oldMB = static_cast<double>(fs::file_size(c.oldFile)) / (1 << 20);
    const double ourSize = static_cast<double>(fs::file_size(c.ourPatch()));
    const double peerSize = static_cast<double>(fs::file_size(c.bsdiffPatch()));
    std::printf("\n%s (old file %.1f MiB)%s\n", c.name.c_str(), oldMB,
                c.bsdiffCached ? ", bsdiff figures of an earlier run, taken with --reuse-bsdiff" : "");
    std::printf("  CPU time:    ours %7.2f s, bsdiff %7.2f s, bsdiff / ours %6.2f\n", ours.cpuSeconds,
                peer.cpuSeconds, peer.cpuSeconds / ours.cpuSeconds);
    std::printf("  wall time:   ours %7.2f s, bsdiff %7.2f s, bsdiff / ours %6.2f\n", ours.seconds,
                peer.seconds, peer.seconds / ours.seconds);
    std::printf("  peak memory: ours %7.1f MB (%.2fx old), bsdiff %7.1f MB (%.2fx old)\n",
                ours.peakKilobytes / 1024.0, ours.peakKilobytes / 1024.0 / oldMB, peer.peakKilobytes / 1024.0,
                peer.peakKilobytes / 1024.0 / oldMB);
    std::printf(
        "  patch size:  ours %.0f bytes, bsdiff %.0f bytes, ours / bsdiff %.4f; bspatch applies ours: %s\n",
        ourSize, peerSize, ourSize / peerSize,
        orv::bench::BspatchAgrees(c.oldFile, c.newFile, c.ourPatch(), c.dataDir + "/" + c.name + ".bspatched")
            ? "yes"
            : "NO");
}

bool AddReleaseCase(const std::string& dataDir, const std::string& name, const std::string& package,
                    const std::string& oldVersion, const std::string& newVersion, const std::string& member) {
    const std::optional<orv::bench::ReleasePair> pair =
        orv::bench::FetchReleasePair(dataDir, package, oldVersion, newVersion, member);
    if (!pair) return false;
    g_cases.push_back({name, dataDir, pair->oldFile, pair->newFile, {}, std::nullopt, false});
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> code = orv::bench::RunMeasureMode(argc, argv)) return *code;
    if (argc == 5 && std::strcmp(argv[1], "--diff") == 0) return DiffInChild(argv[2], argv[3], argv[4]);
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--reuse-bsdiff") == 0)
            g_reuseBsdiff = true;
        else
            rest.push_back(argv[i]);
    }
    orv::bench::BenchArguments arguments =
        orv::bench::ParseBenchArguments(static_cast<int>(rest.size()), rest.data());
    const int rounds = arguments.rounds > 0 ? arguments.rounds : 1;
    const std::string& dir = arguments.dataDir;
    fs::create_directories(dir);

    const std::string jdkOld = "17.0.19+10-1~deb12u2", jdkNew = "17.0.21.1+2-1~deb12u1";
    const std::string jdkLib = "usr/lib/jvm/java-17-openjdk-amd64/lib/";
    const bool fetched =
        AddReleaseCase(dir, "libjvm.so", "openjdk-17-jre-headless", jdkOld, jdkNew,
                       jdkLib + "server/libjvm.so") &&
        AddReleaseCase(dir, "libmergedlo.so", "libreoffice-core", "4:7.4.7-1+deb12u13", "4:7.4.7-1+deb12u14",
                       "usr/lib/libreoffice/program/libmergedlo.so") &&
        AddReleaseCase(dir, "modules", "openjdk-17-jre-headless", jdkOld, jdkNew, jdkLib + "modules");
    if (!fetched) return 1;
    Case synthetic{"synthetic", dir, dir + "/old.bin", dir + "/new.bin", {}, std::nullopt, false};
    orv::bench::MakeRealisticPair(synthetic.oldFile, synthetic.newFile, arguments.megabytes);
    g_cases.push_back(synthetic);
    std::erase_if(g_cases, [&](const Case& c) { return !arguments.Wants(c.name); });

    // Ours, bsdiff, ours again (and again with --rounds), so that both see the same machine.
    for (Case& c : g_cases) {
        for (int round = 0; round <= rounds; ++round) {
            benchmark::RegisterBenchmark(("MakeDelta/" + c.name).c_str(), MeasureOurs, &c)
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
            if (round == 0)
                benchmark::RegisterBenchmark(("bsdiff/" + c.name).c_str(), MeasureBsdiff, &c)
                    ->UseManualTime()
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
        }
    }
    int benchArgc = static_cast<int>(arguments.rest.size());
    benchmark::Initialize(&benchArgc, arguments.rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const Case& c : g_cases)
        if (!c.ours.empty() && c.bsdiff) PrintSummary(c);
    return 0;
}
