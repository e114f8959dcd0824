// Rebuilds a realistic resource archive with UpdateDatArchive and, in the same run, times a
// plain copy of the old archive file: the floor that a rebuild of the same size could reach.
//
//   build/bin/archive_benchmark [--data DIR] [benchmark options]
//
// The archive has 20,000 members of 1 to 64 KiB (fixed seed). The Dat entry keeps 89% of them,
// patches 10% (a few changed bytes each, deltas made by mkpatch's writer), drops 1% and adds 1%.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "benchmarks/ChildProcess.h"
#include "engine/DatArchive.h"
#include "patching/DeltaWriter.h"
#include "platform/HostPath.h"
#include "tools/HostFiles.h"

namespace {

namespace fs = std::filesystem;
using orv::bench::ChildRun;

constexpr int kMembers = 20000;
constexpr int32_t kPayloadOffset = 4096;

struct Paths {
    std::string dir, client, oldArchive, newArchive, copy, patcher, self;
    uint64_t expectedSize = 0;
} g_paths;

std::vector<ChildRun> g_rebuilds, g_copies;

std::string Internal(const std::string& host) {
    std::string internal;
    orv::FromHostPath(host, internal);
    return internal;
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// A delta made by the package builder's own writer; the old member is empty for an addition.
std::vector<uint8_t> Delta(const std::vector<uint8_t>& oldContent, const std::vector<uint8_t>& newContent) {
    std::vector<uint8_t> patch;
    orv::MakeDelta(oldContent, newContent, patch);
    return patch;
}

orv::DatIndexRecord Record(const std::string& name, int32_t offset, int32_t size) {
    orv::DatIndexRecord record{};
    orv::SetFieldText(record.name, name);
    record.offset = offset;
    record.size = size;
    return record;
}

void MakeData(const std::string& dir) {
    g_paths.dir = dir;
    g_paths.client = dir + "/client";
    g_paths.oldArchive = g_paths.client + "/data.dat";
    g_paths.newArchive = g_paths.client + "/data.dat_tmp";
    g_paths.copy = dir + "/copy.dat";
    g_paths.patcher = dir + "/patcher.run";
    fs::create_directories(g_paths.client);

    std::mt19937 random(20261215);
    std::vector<orv::DatIndexRecord> oldIndex;
    std::vector<uint8_t> oldData;
    std::vector<orv::DatSubEntry> subs;
    std::vector<std::vector<uint8_t>> blocks;
    uint64_t newData = 0;
    auto addSub = [&](int32_t method, const std::string& name, int32_t size, std::vector<uint8_t> block) {
        orv::DatSubEntry sub{};
        sub.method = method;
        sub.deltaSize = static_cast<int32_t>(block.size());
        sub.record = Record(name, static_cast<int32_t>(newData), size);
        subs.push_back(sub);
        blocks.push_back(std::move(block));
        newData += static_cast<uint64_t>(size);
    };
    for (int i = 0; i < kMembers; ++i) {
        const size_t size = 1 + random() % 65536;
        std::vector<uint8_t> content(size);
        for (size_t k = 0; k < size; k += 4) {
            const uint32_t word = random();
            std::memcpy(content.data() + k, &word, std::min<size_t>(4, size - k));
        }
        const std::string name =
            "tga\\dir" + std::to_string(i / 200) + "\\member" + std::to_string(i) + ".tga";
        oldIndex.push_back(Record(name, static_cast<int32_t>(oldData.size()), static_cast<int32_t>(size)));
        Append(oldData, content);
        const int kind = i % 100;
        if (kind < 89) {
            addSub(orv::Same, name, static_cast<int32_t>(size), {});
        } else if (kind < 99) {
            std::vector<uint8_t> changed = content;
            for (int k = 0; k < 16; ++k)
                changed[random() % size] ^= 0x5A;
            addSub(orv::Diff, name, static_cast<int32_t>(size), Delta(content, changed));
        }  // kind 99: dropped
    }
    for (int i = 0; i < kMembers / 100; ++i) {
        std::vector<uint8_t> content(1 + random() % 65536);
        for (uint8_t& b : content)
            b = static_cast<uint8_t>(random() % 64);
        addSub(orv::Add, "tga\\new\\added" + std::to_string(i) + ".tga", static_cast<int32_t>(content.size()),
               Delta({}, content));
    }

    std::vector<uint8_t> archive = orv::EncodeDatArchiveHead(oldIndex);
    Append(archive, oldData);
    orv::WriteHostFile(g_paths.oldArchive, archive);

    std::vector<uint8_t> patcher(kPayloadOffset, 'M');
    Append(patcher, orv::EncodeDatSubTable(subs));
    for (const auto& block : blocks)
        Append(patcher, block);
    orv::WriteHostFile(g_paths.patcher, patcher);
    g_paths.expectedSize = 4 + orv::kDatIndexRecordSize * subs.size() + newData;
    std::fprintf(stderr, "old archive %zu bytes, %zu members in the new one, package %zu bytes\n",
                 archive.size(), subs.size(), patcher.size());
}

int RebuildInChild(const std::string& client, const std::string& patcher) {
    orv::PatchJob job;
    job.packagePath = patcher;
    job.installDir = client + "\\";
    return orv::UpdateDatArchive(job.installDir + "data.dat_tmp", job.installDir + "data.dat", job,
                                 kPayloadOffset);
}

int CopyInChild(const char* from, const char* to) {
    std::FILE* in = std::fopen(from, "rb");
    std::FILE* out = std::fopen(to, "wb");
    if (in == nullptr || out == nullptr) return 1;
    std::vector<char> buffer(1 << 20);
    size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0)
        if (std::fwrite(buffer.data(), 1, got, out) != got) return 1;
    std::fclose(in);
    return std::fclose(out) == 0 ? 0 : 1;
}

void BM_UpdateDatArchive(benchmark::State& state) {
    for (auto _ : state) {
        const ChildRun run = orv::bench::RunChild(
            {g_paths.self, "--rebuild", Internal(g_paths.client), Internal(g_paths.patcher)});
        state.SetIterationTime(run.seconds);
        g_rebuilds.push_back(run);
    }
    if (fs::file_size(g_paths.newArchive) != g_paths.expectedSize)
        state.SkipWithError("the rebuilt archive has the wrong size");
    state.counters["peak_MB"] = static_cast<double>(g_rebuilds.back().peakKilobytes) / 1024.0;
}

void BM_CopyArchive(benchmark::State& state) {
    for (auto _ : state) {
        const ChildRun run = orv::bench::RunChild({g_paths.self, "--copy", g_paths.oldArchive, g_paths.copy});
        state.SetIterationTime(run.seconds);
        g_copies.push_back(run);
    }
    state.counters["peak_MB"] = static_cast<double>(g_copies.back().peakKilobytes) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> code = orv::bench::RunMeasureMode(argc, argv)) return *code;
    if (argc == 4 && std::strcmp(argv[1], "--rebuild") == 0) return RebuildInChild(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--copy") == 0) return CopyInChild(argv[2], argv[3]);
    orv::bench::BenchArguments arguments = orv::bench::ParseBenchArguments(argc, argv);
    g_paths.self = fs::canonical("/proc/self/exe").string();
    MakeData(arguments.dataDir + "/archive");
    orv::bench::RunAlternating("UpdateDatArchive", BM_UpdateDatArchive, "copy of the old archive",
                               BM_CopyArchive, 3, arguments);
    if (g_rebuilds.empty() || g_copies.empty()) return 0;

    const ChildRun rebuild = orv::bench::Median(g_rebuilds);
    const ChildRun copy = orv::bench::Median(g_copies);
    std::printf("\nmedian wall time: rebuild %.3f s, plain copy %.3f s, ratio %.2f\n", rebuild.seconds,
                copy.seconds, rebuild.seconds / copy.seconds);
    std::printf("peak memory: rebuild %.1f MB, plain copy %.1f MB\n", rebuild.peakKilobytes / 1024.0,
                copy.peakKilobytes / 1024.0);
    fs::remove(g_paths.copy);
    fs::remove(g_paths.newArchive);
    return 0;
}
