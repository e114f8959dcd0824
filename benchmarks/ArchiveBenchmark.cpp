// Rebuilds a realistic resource archive with UpdateDatArchive and, in the same run, times a
// plain copy of the old archive file, flushed to the disk as a rebuild is: the floor that a
// rebuild of the same size could reach.
//
//   build/bin/archive_benchmark [--members N] [--data DIR] [benchmark options]
//
// A third run decodes the same deltas alone, in memory, on one thread, and writes nothing: the
// work a rebuild must do beyond copying, whatever else it does.
//
// The archive has N members (default 20,000) of 1 to 32 KiB, cut from the machine's own shared
// libraries (fixed seed). The Dat entry keeps 89% of them, patches 10% (scattered changed bytes
// and a short insertion, deltas made by mkpatch's writer), drops 1% and adds 1%.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "benchmarks/BenchFiles.h"
#include "benchmarks/ChildProcess.h"
#include "engine/archive/ArchiveMemberLookup.h"
#include "engine/archive/DatArchiveRebuild.h"
#include "package/DatArchiveFormat.h"
#include "package/DatArchiveIndex.h"
#include "package/PackageReader.h"
#include "patching/apply/EmbeddedDelta.h"
#include "patching/write/DeltaWriter.h"
#include "platform/HostPath.h"
#include "tools/HostFiles.h"

namespace {

namespace fs = std::filesystem;
using orv::bench::ChildRun;

constexpr int kDefaultMembers = 20000;
constexpr int32_t kPayloadOffset = 4096;
constexpr size_t kPoolBytes = 64 << 20;
// Member offsets are 32-bit: at 100,000 members of up to 32 KiB the data area stays below 2 GiB.
constexpr size_t kLargestMember = 32 << 10;

struct Paths {
    std::string dir, client, oldArchive, newArchive, copy, patcher, self;
    uint64_t expectedSize = 0;
} g_paths;

std::vector<ChildRun> g_rebuilds, g_copies, g_decodes;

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

void MakeData(const std::string& dir, int members) {
    g_paths.dir = dir;
    g_paths.client = dir + "/client";
    g_paths.oldArchive = g_paths.client + "/data.dat";
    g_paths.newArchive = g_paths.client + "/data.dat_tmp";
    g_paths.copy = dir + "/copy.dat";
    g_paths.patcher = dir + "/patcher.run";
    const std::string sizeFile = dir + "/expected-size";
    if (fs::exists(g_paths.patcher) && fs::exists(sizeFile)) {
        const std::vector<uint8_t> text = orv::ReadHostFile(sizeFile);
        g_paths.expectedSize = std::stoull(std::string(text.begin(), text.end()));
        return;
    }
    fs::create_directories(g_paths.client);

    // Real bytes for the members.
    const std::vector<uint8_t> pool = orv::bench::SharedLibraryBytes(kPoolBytes);
    std::mt19937 random(20261215);
    std::vector<size_t> starts, sizes;
    std::vector<orv::DatIndexRecord> oldIndex;
    uint64_t oldData = 0;
    for (int i = 0; i < members; ++i) {
        const size_t size = 1 + random() % kLargestMember;
        starts.push_back(random() % (pool.size() - size));
        sizes.push_back(size);
        const std::string name =
            "tga\\dir" + std::to_string(i / 200) + "\\member" + std::to_string(i) + ".tga";
        oldIndex.push_back(Record(name, static_cast<int32_t>(oldData), static_cast<int32_t>(size)));
        oldData += size;
    }
    std::FILE* archive = std::fopen(g_paths.oldArchive.c_str(), "wb");
    const std::vector<uint8_t> head = orv::EncodeDatArchiveHead(oldIndex);
    std::fwrite(head.data(), 1, head.size(), archive);
    for (int i = 0; i < members; ++i)
        std::fwrite(pool.data() + starts[i], 1, sizes[i], archive);
    std::fclose(archive);

    std::vector<orv::DatSubEntry> subs;
    std::vector<std::vector<uint8_t>> blocks;
    uint64_t newData = 0;
    auto addSub = [&](int32_t method, const std::string& name, size_t size, std::vector<uint8_t> block) {
        orv::DatSubEntry sub{};
        sub.method = method;
        sub.deltaSize = static_cast<int32_t>(block.size());
        sub.record = Record(name, static_cast<int32_t>(newData), static_cast<int32_t>(size));
        subs.push_back(sub);
        blocks.push_back(std::move(block));
        newData += size;
    };
    for (int i = 0; i < members; ++i) {
        const std::string name = orv::FieldText(oldIndex[i].name);
        const int kind = i % 100;
        if (kind < 89) {
            addSub(orv::Same, name, sizes[i], {});
        } else if (kind < 99) {
            const std::vector<uint8_t> content(
                pool.begin() + static_cast<std::ptrdiff_t>(starts[i]),
                pool.begin() + static_cast<std::ptrdiff_t>(starts[i] + sizes[i]));
            const std::vector<uint8_t> changed = orv::bench::EditedMember(content, random);
            addSub(orv::Diff, name, changed.size(), Delta(content, changed));
        }  // kind 99: dropped
    }
    for (int i = 0; i < members / 100; ++i) {
        const size_t size = 1 + random() % kLargestMember;
        const size_t start = random() % (pool.size() - size);
        addSub(orv::Add, "tga\\new\\added" + std::to_string(i) + ".tga", size,
               Delta({}, std::vector<uint8_t>(pool.begin() + static_cast<std::ptrdiff_t>(start),
                                              pool.begin() + static_cast<std::ptrdiff_t>(start + size))));
    }

    std::vector<uint8_t> patcher(kPayloadOffset, 'M');
    Append(patcher, orv::EncodeDatSubTable(subs));
    for (const auto& block : blocks)
        Append(patcher, block);
    orv::WriteHostFile(g_paths.patcher, patcher);
    g_paths.expectedSize = static_cast<uint64_t>(orv::DatDataStart(static_cast<int64_t>(subs.size()))) + newData;
    const std::string sizeText = std::to_string(g_paths.expectedSize);
    orv::WriteHostFile(sizeFile, std::vector<uint8_t>(sizeText.begin(), sizeText.end()));
}

int RebuildInChild(const std::string& client, const std::string& patcher) {
    orv::PatchJob job;
    job.packagePath = patcher;
    job.installDir = client + "\\";
    return orv::UpdateDatArchive(job.installDir + "data.dat_tmp", job.installDir + "data.dat", job,
                                 kPayloadOffset);
}

// Every patched and added member made from its delta, as the rebuild does, and dropped.
int DecodeInChild(const std::string& client, const std::string& patcher) {
    orv::DatSubTable table;
    orv::DatIndex index;
    if (!orv::ReadDatSubTable(patcher, kPayloadOffset, table) || !orv::ReadDatIndex(client + "\\data.dat", index))
        return 1;
    orv::ArchiveMemberLookup lookup;
    for (const orv::DatIndexRecord& record : index.records)
        lookup.Add(record);
    std::string host;
    std::FILE* archive = orv::ToHostPath(client + "\\data.dat", host) ? std::fopen(host.c_str(), "rb") : nullptr;
    if (archive == nullptr) return 1;
    const long dataStart = static_cast<long>(orv::DatDataStart(index.count));
    std::vector<uint8_t> oldBytes, newBytes;
    for (size_t j = 0; j < table.records.size(); ++j) {
        const orv::DatSubEntry& sub = table.records[j];
        oldBytes.clear();
        if (sub.method == orv::Same) continue;
        if (sub.method == orv::Diff) {
            const orv::MemberPlace* old = lookup.Find(sub.record.name);
            if (old == nullptr) return 1;
            oldBytes.resize(static_cast<size_t>(old->size));
            if (std::fseek(archive, dataStart + old->offset, SEEK_SET) != 0 ||
                std::fread(oldBytes.data(), 1, oldBytes.size(), archive) != oldBytes.size())
                return 1;
        }
        if (orv::ApplyDeltaInMemory(oldBytes.data(), oldBytes.size(), table.blocks[j].data(), table.blocks[j].size(),
                                    newBytes) != 0)
            return 1;
    }
    std::fclose(archive);
    orv::ReleaseDeltaThreadState();
    return 0;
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
    if (std::fflush(out) != 0 || ::fsync(::fileno(out)) != 0) return 1;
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

void BM_DecodeDeltas(benchmark::State& state) {
    for (auto _ : state) {
        const ChildRun run = orv::bench::RunChild(
            {g_paths.self, "--decode", Internal(g_paths.client), Internal(g_paths.patcher)});
        state.SetIterationTime(run.seconds);
        g_decodes.push_back(run);
    }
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
    if (argc == 4 && std::strcmp(argv[1], "--decode") == 0) return DecodeInChild(argv[2], argv[3]);
    orv::bench::BenchArguments arguments = orv::bench::ParseBenchArguments(argc, argv);
    g_paths.self = fs::canonical("/proc/self/exe").string();
    const int members = arguments.members > 0 ? arguments.members : kDefaultMembers;
    MakeData(arguments.dataDir + "/archive-" + std::to_string(members), members);
    std::fprintf(stderr, "old archive %ju bytes, new archive %ju bytes, package %ju bytes, %d members\n",
                 static_cast<uintmax_t>(fs::file_size(g_paths.oldArchive)),
                 static_cast<uintmax_t>(g_paths.expectedSize),
                 static_cast<uintmax_t>(fs::file_size(g_paths.patcher)), members);
    orv::bench::RunAlternating({{"UpdateDatArchive", BM_UpdateDatArchive},
                                {"copy of the old archive", BM_CopyArchive},
                                {"deltas decoded alone", BM_DecodeDeltas}},
                               3, arguments);
    if (g_rebuilds.empty() || g_copies.empty()) return 0;

    const ChildRun rebuild = orv::bench::Median(g_rebuilds);
    const ChildRun copy = orv::bench::Median(g_copies);
    std::printf("\nmedian wall time: rebuild %.3f s, plain copy %.3f s, ratio %.2f\n", rebuild.seconds,
                copy.seconds, rebuild.seconds / copy.seconds);
    std::printf("CPU time (user + system) of those runs: rebuild %.3f s, plain copy %.3f s, ratio %.2f\n",
                rebuild.cpuSeconds, copy.cpuSeconds, rebuild.cpuSeconds / copy.cpuSeconds);
    std::printf("peak memory: rebuild %.1f MB, plain copy %.1f MB\n", rebuild.peakKilobytes / 1024.0,
                copy.peakKilobytes / 1024.0);
    if (!g_decodes.empty()) {
        const ChildRun decode = orv::bench::Median(g_decodes);
        std::printf("CPU time of decoding the deltas alone: %.3f s; copy + decoding %.3f s, the rebuild's "
                    "CPU is %.2fx that\n",
                    decode.cpuSeconds, copy.cpuSeconds + decode.cpuSeconds,
                    rebuild.cpuSeconds / (copy.cpuSeconds + decode.cpuSeconds));
    }
    fs::remove(g_paths.copy);
    fs::remove(g_paths.newArchive);
    return 0;
}
