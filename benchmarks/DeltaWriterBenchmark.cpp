// Diffs one large realistic pair with our delta writer and with Debian's bsdiff, each in a
// process of its own, and prints wall times, peak memories, patch sizes and their ratios.
//
//   build/bin/delta_writer_benchmark [--data DIR] [--megabytes N] [benchmark options]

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
#include "patching/DeltaWriter.h"
#include "tools/HostFiles.h"

namespace {

namespace fs = std::filesystem;
using orv::bench::ChildRun;

std::string g_old, g_new, g_dir;
std::vector<ChildRun> g_ours, g_peer;

void BM_MakeDelta(benchmark::State& state) {
    for (auto _ : state) {
        const ChildRun run = orv::bench::RunChild(
            {fs::canonical("/proc/self/exe").string(), "--diff", g_old, g_new, g_dir + "/ours.patch"});
        state.SetIterationTime(run.seconds);
        g_ours.push_back(run);
    }
    state.counters["peak_MB"] = static_cast<double>(g_ours.back().peakKilobytes) / 1024.0;
    state.counters["patch_bytes"] = static_cast<double>(fs::file_size(g_dir + "/ours.patch"));
}

void BM_Bsdiff(benchmark::State& state) {
    for (auto _ : state) {
        const ChildRun run = orv::bench::RunChild({"/usr/bin/bsdiff", g_old, g_new, g_dir + "/peer.patch"});
        state.SetIterationTime(run.seconds);
        g_peer.push_back(run);
    }
    state.counters["peak_MB"] = static_cast<double>(g_peer.back().peakKilobytes) / 1024.0;
    state.counters["patch_bytes"] = static_cast<double>(fs::file_size(g_dir + "/peer.patch"));
}

int DiffInChild(const char* oldFile, const char* newFile, const char* patchFile) {
    std::vector<uint8_t> patch;
    if (!orv::MakeDelta(orv::ReadHostFile(oldFile), orv::ReadHostFile(newFile), patch)) return 1;
    orv::WriteHostFile(patchFile, patch);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> code = orv::bench::RunMeasureMode(argc, argv)) return *code;
    if (argc == 5 && std::strcmp(argv[1], "--diff") == 0) return DiffInChild(argv[2], argv[3], argv[4]);
    orv::bench::BenchArguments arguments = orv::bench::ParseBenchArguments(argc, argv);
    g_dir = arguments.dataDir;
    g_old = g_dir + "/old.bin";
    g_new = g_dir + "/new.bin";
    orv::bench::MakeRealisticPair(g_old, g_new, arguments.megabytes);
    orv::bench::RunAlternating("MakeDelta", BM_MakeDelta, "bsdiff", BM_Bsdiff, 3, arguments);
    if (g_ours.empty() || g_peer.empty()) return 0;

    const ChildRun ours = orv::bench::Median(g_ours);
    const ChildRun peer = orv::bench::Median(g_peer);
    const double ourSize = static_cast<double>(fs::file_size(g_dir + "/ours.patch"));
    const double peerSize = static_cast<double>(fs::file_size(g_dir + "/peer.patch"));
    std::printf("\nmedian wall time: ours %.2f s, bsdiff %.2f s, bsdiff / ours %.2f\n", ours.seconds,
                peer.seconds, peer.seconds / ours.seconds);
    std::printf("peak memory: ours %.1f MB, bsdiff %.1f MB\n", ours.peakKilobytes / 1024.0,
                peer.peakKilobytes / 1024.0);
    std::printf("patch size: ours %.0f bytes, bsdiff %.0f bytes, ours / bsdiff %.4f\n", ourSize, peerSize,
                ourSize / peerSize);
    return 0;
}
