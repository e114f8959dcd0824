// Applies large bsdiff patches, embedded in a container as in a patcher, with our applier and
// with Debian's bspatch, each in a process of its own, alternating, and prints median wall and
// processor times, their ratios and peak memories. Two pairs: a made-up one (the machine's own
// libraries with scattered edits) and a real one (libmergedlo.so from two libreoffice-core
// updates of Debian 12). Ours is measured twice over: the bare applier, and the whole entry as
// the update worker does it (old digest, delta, write, flush, new digest), each with 1 and with 2
// decoding threads.
//
//   build/bin/delta_benchmark [--data DIR] [--megabytes N] [benchmark options]
//
// The data is made once in DIR (default: bench-data beside the program) and reused: the real
// pair is fetched with apt-get, and making the patches with bsdiff takes several minutes.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "benchmarks/BenchFiles.h"
#include "benchmarks/ChildProcess.h"
#include "benchmarks/ReleasePairs.h"
#include "engine/PatchWorker.h"
#include "patching/apply/EmbeddedDelta.h"
#include "patching/apply/FileDigest.h"
#include "platform/ConfinedDirectory.h"
#include "platform/FileSystem.h"
#include "platform/HostPath.h"
#include "tools/HostFiles.h"

namespace {

namespace fs = std::filesystem;

using orv::ReadHostFile;
using orv::WriteHostFile;
using orv::bench::ChildRun;
using orv::bench::Median;
using orv::bench::RunChild;

constexpr int64_t kPatchOffset = 1 << 20;  // where the patch lies in its container

// One old and new file, the bsdiff patch between them, and the patch embedded in a container.
struct Pair {
    std::string label;
    std::string oldFile, newFile, patchFile, container, digests, workDir;
    int64_t patchSize = 0;
};
enum PairIndex { kMadeUp = 0, kReal = 1 };
Pair g_pairs[2];
std::string g_self;
std::map<std::string, std::vector<ChildRun>> g_runs;  // by measurement name

void MakePatch(Pair& pair) {
    if (!orv::bench::MakeBsdiffPatchOnce(pair.oldFile, pair.newFile, pair.patchFile)) std::exit(1);
    std::vector<uint8_t> container(kPatchOffset, 'M');
    const std::vector<uint8_t> patch = ReadHostFile(pair.patchFile);
    container.insert(container.end(), patch.begin(), patch.end());
    container.insert(container.end(), 4096, 'S');
    WriteHostFile(pair.container, container);
    pair.patchSize = static_cast<int64_t>(patch.size());

    // The entry's old and new digests, for the worker.
    std::vector<uint8_t> digests;
    for (const std::string& file : {pair.oldFile, pair.newFile}) {
        const orv::Md5Digest digest = orv::BytesDigest(ReadHostFile(file));
        digests.insert(digests.end(), digest.begin(), digest.end());
    }
    WriteHostFile(pair.digests, digests);
    fs::create_directories(pair.workDir);
}

void MakeData(const std::string& dir, size_t megabytes) {
    Pair& madeUp = g_pairs[kMadeUp];
    fs::create_directories(dir);
    madeUp.label = "made-up pair";
    madeUp.oldFile = dir + "/old.bin";
    madeUp.newFile = dir + "/new.bin";
    madeUp.patchFile = dir + "/patch.bsdiff";
    const bool stale = !fs::exists(madeUp.oldFile) || fs::file_size(madeUp.oldFile) != megabytes << 20;
    if (stale) {
        orv::bench::MakeRealisticPair(madeUp.oldFile, madeUp.newFile, megabytes);
        fs::remove(madeUp.patchFile);
    }

    const std::optional<orv::bench::ReleasePair> release =
        orv::bench::FetchReleasePair(dir, "libreoffice-core", "4:7.4.7-1+deb12u13", "4:7.4.7-1+deb12u14",
                                     "usr/lib/libreoffice/program/libmergedlo.so");
    if (!release) std::exit(1);
    Pair& real = g_pairs[kReal];
    real.label = "libmergedlo.so, libreoffice-core 4:7.4.7-1+deb12u13 -> deb12u14";
    real.oldFile = release->oldFile;
    real.newFile = release->newFile;
    real.patchFile = dir + "/releases/libmergedlo.bsdiff";

    for (Pair& pair : g_pairs) {
        const std::string base = fs::path(pair.patchFile).parent_path().string();
        pair.container = base + "/container.run";
        pair.digests = base + "/digests.bin";
        pair.workDir = base + "/work-" + (&pair == &real ? "real" : "made-up");
        MakePatch(pair);
    }
}

std::string Internal(const std::string& host) {
    std::string internal;
    orv::FromHostPath(host, internal);
    return internal;
}

// The measurement's name as registered, such as "real/applier/2".
std::string Name(int pairIndex, const char* what, int threads = 0) {
    std::string name = std::string(pairIndex == kReal ? "real/" : "made-up/") + what;
    return threads > 0 ? name + "/" + std::to_string(threads) : name;
}

void Record(benchmark::State& state, const std::string& name, const ChildRun& run) {
    state.SetIterationTime(run.seconds);
    g_runs[name].push_back(run);
    state.counters["cpu_s"] = run.cpuSeconds;
    state.counters["peak_MB"] = static_cast<double>(run.peakKilobytes) / 1024.0;
}

bool SameFiles(const std::string& a, const std::string& b) {
    return ReadHostFile(a) == ReadHostFile(b);
}

// The bare applier: old file to a new file beside it.
template <int kPair, int kThreads>
void BM_Applier(benchmark::State& state) {
    const Pair& pair = g_pairs[kPair];
    const std::string out = pair.workDir + "/applied.bin";
    for (auto _ : state) {
        Record(state, Name(kPair, "applier", kThreads), RunChild({g_self, "--apply", std::to_string(kThreads), Internal(pair.oldFile), Internal(out),
                                Internal(pair.container), std::to_string(kPatchOffset),
                                std::to_string(pair.patchSize)}));
    }
    if (!SameFiles(out, pair.newFile)) state.SkipWithError("our result differs from the new file");
}

// The whole entry through the update worker, on a fresh copy of the old file each time.
template <int kPair, int kThreads>
void BM_Entry(benchmark::State& state) {
    const Pair& pair = g_pairs[kPair];
    const std::string target = pair.workDir + "/client.bin";
    for (auto _ : state) {
        fs::copy_file(pair.oldFile, target, fs::copy_options::overwrite_existing);  // outside the timed child
        Record(state, Name(kPair, "entry", kThreads), RunChild({g_self, "--entry", std::to_string(kThreads), Internal(pair.workDir) + "\\",
                                "client.bin", Internal(pair.container), std::to_string(kPatchOffset),
                                std::to_string(pair.patchSize), pair.digests}));
    }
    if (!SameFiles(target, pair.newFile)) state.SkipWithError("the entry's result differs from the new file");
}

template <int kPair>
void BM_Bspatch(benchmark::State& state) {
    const Pair& pair = g_pairs[kPair];
    for (auto _ : state)
        Record(state, Name(kPair, "bspatch"), RunChild({"/usr/bin/bspatch", pair.oldFile, pair.workDir + "/peer.bin", pair.patchFile}));
    // Checked outside the timed runs, as ours are.
    if (!SameFiles(pair.workDir + "/peer.bin", pair.newFile))
        state.SkipWithError("bspatch's result differs from the new file");
}

// Child: the bare applier with a number of decoding threads.
int ApplyAsChild(char** argv) {
    orv::SetDeltaDecodeThreads(std::atoi(argv[2]));
    orv::EmbeddedDeltaJob delta;
    delta.oldPath = argv[3];
    delta.newPath = argv[4];
    delta.container = argv[5];
    delta.offset = std::atoi(argv[6]);
    delta.size = std::atoi(argv[7]);
    const orv::DeltaResult result = orv::ApplyEmbeddedDelta(delta);
    std::fputs(orv::DeltaErrorText(result).c_str(), stdout);
    return result.ok() ? 0 : 1;
}

// Child: one Diff entry through the update worker, as a patcher runs it.
int RunEntryAsChild(char** argv) {
    orv::SetDeltaDecodeThreads(std::atoi(argv[2]));
    orv::PatchEntry entry{};
    entry.method = orv::Diff;
    std::snprintf(entry.name, sizeof entry.name, "%s", argv[4]);
    const std::vector<uint8_t> digests = ReadHostFile(argv[8]);
    if (digests.size() != 32) return 1;
    std::memcpy(entry.oldMd5.data(), digests.data(), 16);
    std::memcpy(entry.newMd5.data(), digests.data() + 16, 16);
    entry.payloadSize = std::atoi(argv[7]);

    int32_t status = -1;
    auto job = std::make_unique<orv::PatchJob>();
    job->packagePath = argv[5];
    job->installDir = argv[3];
    job->dataOffset = std::atoi(argv[6]);
    job->entryCount = 1;
    job->entries = &entry;
    job->fileExists = orv::PathExists;
    job->fileMatchesDigest = orv::FileMatchesDigest;
    job->postNotice = [&status](std::unique_ptr<orv::PatchNotice> notice) {
        if (notice->status != orv::NOTICE_DONE) status = notice->status;
    };
    orv::ConfineToDirectory(argv[3]);  // as the patcher does before it reads the client
    orv::PatchWorkerProc(std::move(job));
    return status == orv::NOTICE_OK ? 0 : 1;
}

void PrintSummary(int pairIndex) {
    const Pair& pair = g_pairs[pairIndex];
    const std::string peerName = Name(pairIndex, "bspatch");
    if (g_runs[peerName].empty()) return;
    const ChildRun peer = Median(g_runs[peerName]);
    std::printf("\n%s: old %.1f MB, new %.1f MB, patch %.1f MB (old + new = %.1f MB)\n", pair.label.c_str(),
                static_cast<double>(fs::file_size(pair.oldFile)) / (1 << 20),
                static_cast<double>(fs::file_size(pair.newFile)) / (1 << 20),
                static_cast<double>(pair.patchSize) / (1 << 20),
                static_cast<double>(fs::file_size(pair.oldFile) + fs::file_size(pair.newFile)) / (1 << 20));
    std::printf("  %-26s %9s %9s %9s %12s %11s\n", "median of runs", "wall s", "cpu s", "peak MB", "wall ratio",
                "cpu ratio");
    for (const char* what : {"bspatch", "applier/1", "applier/2", "entry/1", "entry/2"}) {
        const std::vector<ChildRun>& runs = g_runs[Name(pairIndex, what)];
        if (runs.empty()) continue;
        const ChildRun run = Median(runs);
        std::printf("  %-26s %9.3f %9.3f %9.1f %12.3f %11.3f\n", what, run.seconds, run.cpuSeconds,
                    run.peakKilobytes / 1024.0, run.seconds / peer.seconds, run.cpuSeconds / peer.cpuSeconds);
    }
    std::printf(
        "  bspatch and the applier write the new file only; an entry also takes the old file's and the\n"
        "  new file's digests, flushes the new file and renames it into place, which bspatch does not.\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> code = orv::bench::RunMeasureMode(argc, argv)) return *code;
    if (argc == 8 && std::strcmp(argv[1], "--apply") == 0) return ApplyAsChild(argv);
    if (argc == 9 && std::strcmp(argv[1], "--entry") == 0) return RunEntryAsChild(argv);
    orv::bench::BenchArguments arguments = orv::bench::ParseBenchArguments(argc, argv);
    g_self = fs::canonical("/proc/self/exe").string();
    MakeData(arguments.dataDir, arguments.megabytes);

    orv::bench::RunAlternating({{"made-up/bspatch", BM_Bspatch<kMadeUp>},
                                {"made-up/applier/1", BM_Applier<kMadeUp, 1>},
                                {"made-up/applier/2", BM_Applier<kMadeUp, 2>},
                                {"made-up/entry/1", BM_Entry<kMadeUp, 1>},
                                {"made-up/entry/2", BM_Entry<kMadeUp, 2>},
                                {"real/bspatch", BM_Bspatch<kReal>},
                                {"real/applier/1", BM_Applier<kReal, 1>},
                                {"real/applier/2", BM_Applier<kReal, 2>},
                                {"real/entry/1", BM_Entry<kReal, 1>},
                                {"real/entry/2", BM_Entry<kReal, 2>}},
                               9, arguments);
    PrintSummary(kMadeUp);
    PrintSummary(kReal);
    return 0;
}
