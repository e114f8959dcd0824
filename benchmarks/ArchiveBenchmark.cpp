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
// libraries (fixed seed, see BenchArchive.h). The Dat entry keeps 89% of them, patches 10%
// (scattered changed bytes and a short insertion, deltas made by mkpatch's writer), drops 1% and
// adds 1%.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "benchmarks/BenchArchive.h"
#include "benchmarks/ChildProcess.h"
#include "engine/archive/ArchiveMemberLookup.h"
#include "engine/archive/DatArchiveRebuild.h"
#include "package/DatArchiveFormat.h"
#include "package/DatArchiveIndex.h"
#include "package/PackageReader.h"
#include "patching/apply/EmbeddedDelta.h"
#include "patching/apply/FileDigest.h"
#include "patching/write/DeltaWriter.h"
#include "platform/HostPath.h"
#include "tools/HostFiles.h"

namespace {

namespace fs = std::filesystem;
using orv::bench::ChildRun;

constexpr int kDefaultMembers = 20000;
// Where the table of members starts in the generated patcher file. MakeData fills the bytes before
// it with 'M', and both the rebuild and the decoding read from here. Patcher files kept from
// earlier runs have the old offset built in, so a change here needs a fresh data directory.
constexpr int32_t kPayloadOffset = 4096;
// Member offsets are 32-bit: at 100,000 members of up to 32 KiB the data area stays below 2 GiB.
constexpr size_t kLargestMember = 32 << 10;

// Filled by MakeData before any benchmark runs, with paths in the host form. The child modes
// return from main before that point and get their paths from the command line instead.
struct Paths {
    std::string dir, client, oldArchive, newArchive, copy, patcher, self;
    uint64_t expectedSize = 0;
    std::string expectedDigest;  // the new archive's MD5, as text
} g_paths;

// Each iteration adds its child run to the list of its benchmark; main takes the medians from
// these lists at the end.
std::vector<ChildRun> g_rebuilds, g_copies, g_decodes;

// The engine's functions take paths in the internal form, while the file calls of this benchmark
// take host paths, so paths are converted just where they cross over.
std::string Internal(const std::string& host) {
    std::string internal;
    orv::FromHostPath(host, internal);
    return internal;
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// A delta made by the package builder's own writer; the old member is empty for an addition.
std::vector<uint8_t> Delta(std::span<const uint8_t> oldContent, std::span<const uint8_t> newContent) {
    std::vector<uint8_t> patch;
    orv::MakeDelta(oldContent, newContent, patch);
    return patch;
}

// A file's MD5 as text; empty when it cannot be read.
std::string DigestText(const std::string& host) {
    const std::optional<orv::Md5Digest> digest = orv::FileDigest(Internal(host));
    return digest ? orv::DigestToHex(&*digest) : std::string();
}

// Prepares the old archive, the patcher file and the expected size and digest, or takes them over
// from an earlier run in the same directory.
void MakeData(const std::string& dir, int members) {
    g_paths.dir = dir;
    g_paths.client = dir + "/client";
    g_paths.oldArchive = g_paths.client + "/data.dat";
    g_paths.newArchive = g_paths.client + "/data.dat_tmp";
    g_paths.copy = dir + "/copy.dat";
    g_paths.patcher = dir + "/patcher.run";
    const std::string sizeFile = dir + "/expected-size";
    const std::string digestFile = dir + "/expected-md5";
    // Making the data is slow, so a finished set is reused. The digest file is written last, which
    // is why its presence shows that the steps before it were reached. Nothing here notices a
    // changed archive plan or package format: after such a change the directory must be emptied by
    // hand.
    if (fs::exists(g_paths.patcher) && fs::exists(sizeFile) && fs::exists(digestFile)) {
        const std::vector<uint8_t> text = orv::ReadHostFile(sizeFile);
        g_paths.expectedSize = std::stoull(std::string(text.begin(), text.end()));
        const std::vector<uint8_t> digest = orv::ReadHostFile(digestFile);
        g_paths.expectedDigest.assign(digest.begin(), digest.end());
        return;
    }
    fs::create_directories(g_paths.client);

    const orv::bench::ArchivePlan plan = orv::bench::PlanArchive(members, kLargestMember);
    if (!orv::bench::WriteArchive(g_paths.oldArchive, plan, plan.oldMembers)) {
        std::fprintf(stderr, "cannot write %s\n", g_paths.oldArchive.c_str());
        std::exit(1);
    }
    std::vector<orv::DatSubEntry> subs;
    std::vector<std::vector<uint8_t>> blocks;
    uint64_t newData = 0;
    for (const orv::bench::ArchiveMember& member : plan.newMembers) {
        const std::span<const uint8_t> content = plan.Bytes(member);
        orv::DatSubEntry sub{};
        sub.method = member.method;
        // One block is added for each member, whatever its method, so that blocks.back() below
        // belongs to this member. A kept member gets an empty block and with it a deltaSize of 0.
        if (member.method == orv::Diff) blocks.push_back(Delta(plan.Bytes(plan.oldMembers[member.oldIndex]), content));
        if (member.method == orv::Add) blocks.push_back(Delta({}, content));  // a patch against nothing
        if (member.method == orv::Same) blocks.emplace_back();
        sub.deltaSize = static_cast<int32_t>(blocks.back().size());
        orv::SetFieldText(sub.record.name, member.name);
        // Offsets count from the start of the new archive's data area, with members packed without
        // gaps: sizes of 1000 and 2000 bytes give offsets 0 and 1000, and leave newData at 3000
        // for the next one.
        sub.record.offset = static_cast<int32_t>(newData);
        sub.record.size = static_cast<int32_t>(content.size());
        subs.push_back(sub);
        newData += content.size();
    }

    // The patcher file is filler, then the encoded table, then the deltas in table order with
    // nothing between them. The order of the blocks must match that of subs.
    std::vector<uint8_t> patcher(kPayloadOffset, 'M');
    Append(patcher, orv::EncodeDatSubTable(subs));
    for (const auto& block : blocks)
        Append(patcher, block);
    orv::WriteHostFile(g_paths.patcher, patcher);
    g_paths.expectedSize = plan.ArchiveSize(plan.newMembers);
    const std::string sizeText = std::to_string(g_paths.expectedSize);
    orv::WriteHostFile(sizeFile, std::vector<uint8_t>(sizeText.begin(), sizeText.end()));
    // The archive the rebuild must make, written once to take its digest.
    const std::string expected = dir + "/expected.dat";
    if (!orv::bench::WriteArchive(expected, plan, plan.newMembers)) {
        std::fprintf(stderr, "cannot write %s\n", expected.c_str());
        std::exit(1);
    }
    // The digest comes from an archive written directly from the plan, not by UpdateDatArchive, so
    // it can expose a mistake in the rebuild.
    g_paths.expectedDigest = DigestText(expected);
    fs::remove(expected);
    orv::WriteHostFile(digestFile,
                       std::vector<uint8_t>(g_paths.expectedDigest.begin(), g_paths.expectedDigest.end()));
}

// Runs in the child process for --rebuild; the result of UpdateDatArchive becomes the exit status.
// The paths arrive in the internal form, so the folder ends with a backslash and file names are
// simply appended to it.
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
    // Member offsets in the index are relative to the data area, which starts at a place that
    // depends on the member count. A member with offset 1000 is therefore read at dataStart +
    // 1000.
    const long dataStart = static_cast<long>(orv::DatDataStart(index.count));
    std::vector<uint8_t> oldBytes, newBytes;
    for (size_t j = 0; j < table.records.size(); ++j) {
        const orv::DatSubEntry& sub = table.records[j];
        // Emptied for each member, so that an addition is decoded against nothing rather than
        // against the previous member's old bytes.
        oldBytes.clear();
        if (sub.method == orv::Same) continue;
        if (sub.method == orv::Diff) {
            // A patched member is found in the old archive by its name, since its position there
            // may differ from its position in the table.
            const orv::MemberPlace* old = lookup.Find(sub.record.name);
            if (old == nullptr) return 1;
            oldBytes.resize(static_cast<size_t>(old->size));
            if (std::fseek(archive, dataStart + old->offset, SEEK_SET) != 0 ||
                std::fread(oldBytes.data(), 1, oldBytes.size(), archive) != oldBytes.size())
                return 1;
        }
        if (!orv::ApplyDeltaInMemory(oldBytes.data(), oldBytes.size(), table.blocks[j].data(),
                                     table.blocks[j].size(), newBytes)
                 .ok())
            return 1;
    }
    std::fclose(archive);
    orv::ReleaseDeltaThreadState();
    return 0;
}

// Copies through a 1 MiB buffer. Unlike the other two child modes it takes host paths, which go
// straight to fopen.
int CopyInChild(const char* from, const char* to) {
    std::FILE* in = std::fopen(from, "rb");
    std::FILE* out = std::fopen(to, "wb");
    if (in == nullptr || out == nullptr) return 1;
    std::vector<char> buffer(1 << 20);
    size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0)
        if (std::fwrite(buffer.data(), 1, got, out) != got) return 1;
    std::fclose(in);
    // The order matters: fflush hands the stream's buffered bytes to the system, and only then can
    // fsync force them to the disk. Without both, the copy would be timed largely against the page
    // cache and would be no fair floor for a rebuild.
    if (std::fflush(out) != 0 || ::fsync(::fileno(out)) != 0) return 1;
    return std::fclose(out) == 0 ? 0 : 1;
}

void BM_UpdateDatArchive(benchmark::State& state) {
    for (auto _ : state) {
        // Each iteration is a process of its own, so the peak memory of one run is not mixed with
        // that of another or of the benchmark itself. The time reported is the one measured for
        // the child.
        const ChildRun run = orv::bench::RunChild(
            {g_paths.self, "--rebuild", Internal(g_paths.client), Internal(g_paths.patcher)});
        state.SetIterationTime(run.seconds);
        g_rebuilds.push_back(run);
    }
    // Byte for byte what the package promises (checked outside the timed runs).
    if (DigestText(g_paths.newArchive) != g_paths.expectedDigest)
        state.SkipWithError("the rebuilt archive is not the archive the package makes");
    // Taken from the latest run, in units of 1024 kilobytes: 204800 kilobytes show as 200.
    state.counters["peak_MB"] = static_cast<double>(g_rebuilds.back().peakKilobytes) / 1024.0;
}

// Uses the same client folder and patcher file as the rebuild, so both decode the same deltas and
// their CPU times can be compared.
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
    // The program starts itself again for its measured work, so the child modes are tested before
    // the benchmark options are parsed and before any data is made. Each mode needs exactly two
    // paths after its switch, hence an argc of 4.
    if (const std::optional<int> code = orv::bench::RunMeasureMode(argc, argv)) return *code;
    if (argc == 4 && std::strcmp(argv[1], "--rebuild") == 0) return RebuildInChild(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--copy") == 0) return CopyInChild(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--decode") == 0) return DecodeInChild(argv[2], argv[3]);
    orv::bench::BenchArguments arguments = orv::bench::ParseBenchArguments(argc, argv);
    // Resolved through /proc, so that starting the children does not depend on how the program was
    // called or on the search path.
    g_paths.self = fs::canonical("/proc/self/exe").string();
    const int members = arguments.members > 0 ? arguments.members : kDefaultMembers;
    // Each member count has a directory of its own, such as archive-20000 for the default, so data
    // made for one count is not taken for another.
    MakeData(arguments.dataDir + "/archive-" + std::to_string(members), members);
    std::fprintf(stderr, "old archive %ju bytes, new archive %ju bytes, package %ju bytes, %d members\n",
                 static_cast<uintmax_t>(fs::file_size(g_paths.oldArchive)),
                 static_cast<uintmax_t>(g_paths.expectedSize),
                 static_cast<uintmax_t>(fs::file_size(g_paths.patcher)), members);
    orv::bench::RunAlternating({{"UpdateDatArchive", BM_UpdateDatArchive},
                                {"copy of the old archive", BM_CopyArchive},
                                {"deltas decoded alone", BM_DecodeDeltas}},
                               3, arguments);
    // The ratios below need a run of both kinds; when either benchmark has not run, there is
    // nothing to compare.
    if (g_rebuilds.empty() || g_copies.empty()) return 0;

    const ChildRun rebuild = orv::bench::Median(g_rebuilds);
    const ChildRun copy = orv::bench::Median(g_copies);
    std::printf("\nmedian wall time: rebuild %.3f s, plain copy %.3f s, ratio %.2f\n", rebuild.seconds,
                copy.seconds, rebuild.seconds / copy.seconds);
    std::printf("CPU time (user + system) of those runs: rebuild %.3f s, plain copy %.3f s, ratio %.2f\n",
                rebuild.cpuSeconds, copy.cpuSeconds, rebuild.cpuSeconds / copy.cpuSeconds);
    std::printf("peak memory: rebuild %.1f MB, plain copy %.1f MB\n", rebuild.peakKilobytes / 1024.0,
                copy.peakKilobytes / 1024.0);
    // Compares the rebuild with the least work it must do. With 0.5 s for the copy, 1.5 s for
    // decoding and 3.0 s for the rebuild, the sum is 2.0 s and the factor printed is 1.50x.
    if (!g_decodes.empty()) {
        const ChildRun decode = orv::bench::Median(g_decodes);
        std::printf("CPU time of decoding the deltas alone: %.3f s; copy + decoding %.3f s, the rebuild's "
                    "CPU is %.2fx that\n",
                    decode.cpuSeconds, copy.cpuSeconds + decode.cpuSeconds,
                    rebuild.cpuSeconds / (copy.cpuSeconds + decode.cpuSeconds));
    }
    // Only the outputs of the timed runs go; the old archive, the patcher and the expected values
    // stay for MakeData to reuse next time.
    fs::remove(g_paths.copy);
    fs::remove(g_paths.newArchive);
    return 0;
}
