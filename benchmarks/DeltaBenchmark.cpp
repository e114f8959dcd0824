// Applies one large bsdiff patch, embedded in a container as in a patcher, with our applier and
// with Debian's bspatch, each in a process of its own, and prints both wall times, their ratio
// and both peak memories.
//
//   build/bin/delta_benchmark [--data DIR] [--megabytes N] [benchmark options]
//
// The data (old and new file, the patch) is made once in DIR (default: bench-data beside the
// program) and reused; making the patch with bsdiff takes a few minutes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "benchmarks/BenchFiles.h"
#include "benchmarks/ChildProcess.h"
#include "patching/EmbeddedDelta.h"
#include "platform/HostPath.h"
#include "tools/HostFiles.h"

namespace {

namespace fs = std::filesystem;

struct Data {
    std::string oldFile, newFile, container;
    int64_t offset = 0, size = 0;
    std::string self;
};
Data g_data;

using orv::ReadHostFile;
using orv::WriteHostFile;
using orv::bench::ChildRun;
using orv::bench::MakeRealisticPair;
using orv::bench::Median;
using orv::bench::RunChild;

// The realistic pair, its bsdiff patch, and the patch embedded in a container.
void MakeData(const std::string& dir, size_t megabytes) {
    fs::create_directories(dir);
    g_data.oldFile = dir + "/old.bin";
    g_data.newFile = dir + "/new.bin";
    g_data.container = dir + "/container.run";
    const std::string patchFile = dir + "/patch.bsdiff";
    if (fs::exists(g_data.container) && fs::exists(g_data.newFile) &&
        fs::file_size(g_data.oldFile) == megabytes << 20) {
        g_data.offset = 1 << 20;
        g_data.size = static_cast<int64_t>(fs::file_size(patchFile));
        return;
    }
    MakeRealisticPair(g_data.oldFile, g_data.newFile, megabytes);
    std::fprintf(stderr, "making the patch with bsdiff (%zu MB)...\n", megabytes);
    const std::string command =
        "bsdiff '" + g_data.oldFile + "' '" + g_data.newFile + "' '" + patchFile + "'";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "bsdiff failed\n");
        std::exit(1);
    }
    std::vector<uint8_t> container(1 << 20, 'M');
    const std::vector<uint8_t> patch = ReadHostFile(patchFile);
    container.insert(container.end(), patch.begin(), patch.end());
    container.insert(container.end(), 4096, 'S');
    WriteHostFile(g_data.container, container);
    g_data.offset = 1 << 20;
    g_data.size = static_cast<int64_t>(patch.size());
}

std::string Internal(const std::string& host) {
    std::string internal;
    orv::FromHostPath(host, internal);
    return internal;
}

std::vector<ChildRun> g_ours, g_peer;

void BM_ApplyEmbeddedDelta(benchmark::State& state) {
    const std::string out = fs::path(g_data.container).parent_path().string() + "/ours.bin";
    for (auto _ : state) {
        const ChildRun run = RunChild({g_data.self, "--apply", Internal(g_data.oldFile), Internal(out),
                                       Internal(g_data.container), std::to_string(g_data.offset),
                                       std::to_string(g_data.size)});
        state.SetIterationTime(run.seconds);
        g_ours.push_back(run);
    }
    if (ReadHostFile(out) != ReadHostFile(g_data.newFile))
        state.SkipWithError("our result differs from the new file");
    state.counters["peak_MB"] = static_cast<double>(g_ours.back().peakKilobytes) / 1024.0;
}

void BM_Bspatch(benchmark::State& state) {
    const std::string dir = fs::path(g_data.container).parent_path().string();
    for (auto _ : state) {
        const ChildRun run =
            RunChild({"/usr/bin/bspatch", g_data.oldFile, dir + "/peer.bin", dir + "/patch.bsdiff"});
        state.SetIterationTime(run.seconds);
        g_peer.push_back(run);
    }
    state.counters["peak_MB"] = static_cast<double>(g_peer.back().peakKilobytes) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> code = orv::bench::RunMeasureMode(argc, argv)) return *code;
    if (argc == 7 && std::strcmp(argv[1], "--apply") == 0) {
        return orv::ApplyEmbeddedDelta({"", argv[2], argv[3], argv[4], argv[5], argv[6]});
    }
    orv::bench::BenchArguments arguments = orv::bench::ParseBenchArguments(argc, argv);
    g_data.self = fs::canonical("/proc/self/exe").string();
    MakeData(arguments.dataDir, arguments.megabytes);
    std::fprintf(stderr, "old %ju bytes, new %ju bytes, patch %jd bytes\n",
                 static_cast<uintmax_t>(fs::file_size(g_data.oldFile)),
                 static_cast<uintmax_t>(fs::file_size(g_data.newFile)), static_cast<intmax_t>(g_data.size));
    orv::bench::RunAlternating("ApplyEmbeddedDelta", BM_ApplyEmbeddedDelta, "bspatch", BM_Bspatch, 9,
                               arguments);

    if (g_ours.empty() || g_peer.empty()) return 0;
    const ChildRun ours = Median(g_ours);
    const ChildRun peer = Median(g_peer);
    const double oldMb = static_cast<double>(fs::file_size(g_data.oldFile)) / (1 << 20);
    const double newMb = static_cast<double>(fs::file_size(g_data.newFile)) / (1 << 20);
    std::printf("\nmedian wall time: ours %.3f s, bspatch %.3f s, ratio %.3f\n", ours.seconds, peer.seconds,
                ours.seconds / peer.seconds);
    std::printf("peak memory: ours %.1f MB, bspatch %.1f MB (old + new = %.1f MB)\n",
                ours.peakKilobytes / 1024.0, peer.peakKilobytes / 1024.0, oldMb + newMb);
    return 0;
}
