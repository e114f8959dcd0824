// Runs the patcher beside this program on a client of many small files and, in the same run,
// times a plain copy (`cp -a`) of the new files: what the flushes of a durable update cost over
// writing the same files without them.
//
//   build/bin/update_benchmark [--members N] [--data DIR] [benchmark options]
//
// The client has N files (default 5,000), the first N files below 64 KiB of the machine's
// /usr/include. In the new version half of them are rewritten (new content, shipped whole as
// Replace entries) and half are edited (scattered changed bytes and a short insertion, shipped
// as deltas); the patcher is made by mkpatch's own builder.

#include <benchmark/benchmark.h>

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
#include "tools/HostFiles.h"
#include "tools/PackageBuilder.h"

namespace {

namespace fs = std::filesystem;
using orv::bench::ChildRun;

constexpr int kDefaultFiles = 5000;
constexpr uintmax_t kLargestFile = 64 << 10;

struct Data {
    std::string oldTree, newTree, client, copy, patcher;
} g_data;

std::vector<ChildRun> g_updates, g_copies;

std::vector<fs::path> SmallSystemFiles(int count) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator("/usr/include"))
        if (entry.is_regular_file() && !entry.is_symlink() && entry.file_size() > 0 &&
            entry.file_size() < kLargestFile)
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    if (files.size() > static_cast<size_t>(count)) files.resize(static_cast<size_t>(count));
    return files;
}

// An edit: changed bytes every few hundred bytes and a short insertion.
std::vector<uint8_t> Edited(std::vector<uint8_t> content, std::mt19937& random) {
    for (size_t i = random() % 400; i < content.size(); i += 200 + random() % 600)
        content[i] = static_cast<uint8_t>(content[i] + 1 + random() % 7);
    const size_t at = random() % content.size();
    content.insert(content.begin() + static_cast<std::ptrdiff_t>(at), 20 + random() % 100, 0x20);
    return content;
}

void WriteTreeFile(const std::string& tree, const fs::path& relative, const std::vector<uint8_t>& bytes) {
    const fs::path path = fs::path(tree) / relative;
    fs::create_directories(path.parent_path());
    orv::WriteHostFile(path.string(), bytes);
}

void MakeData(const std::string& dir, int count) {
    g_data.oldTree = dir + "/old";
    g_data.newTree = dir + "/new";
    g_data.client = dir + "/client";
    g_data.copy = dir + "/copy";
    g_data.patcher = dir + "/out/Orvanta_1.0.1_1.0.2.run";
    if (fs::exists(g_data.patcher)) return;
    fs::remove_all(dir);

    const std::vector<fs::path> files = SmallSystemFiles(count);
    std::mt19937 random(5000);
    for (size_t i = 0; i < files.size(); ++i) {
        const fs::path relative = "res" / files[i].lexically_relative("/usr/include");
        const std::vector<uint8_t> content = orv::ReadHostFile(files[i].string());
        WriteTreeFile(g_data.oldTree, relative, content);
        // Rewritten files take another file's content, so that no delta beats shipping them whole.
        WriteTreeFile(g_data.newTree, relative,
                      i % 2 == 0 ? orv::ReadHostFile(files[(i + files.size() / 2) % files.size()].string())
                                 : Edited(content, random));
    }
    for (const auto& [tree, version] :
         {std::pair{g_data.oldTree, "1.0.1"}, std::pair{g_data.newTree, "1.0.2"}}) {
        WriteTreeFile(tree, "Orvanta.exe", std::vector<uint8_t>(1000, 'x'));
        WriteTreeFile(tree, "config/current_version.ini", std::vector<uint8_t>(version, version + 5));
    }

    orv::BuildOptions options;
    options.oldDir = g_data.oldTree;
    options.newDir = g_data.newTree;
    options.stubPath = (fs::canonical("/proc/self/exe").parent_path() / "patcher").string();
    options.outDir = dir + "/out";
    options.jobs = 2;
    orv::BuildResult result;
    std::string error;
    if (!orv::BuildPatcher(options, result, error)) {
        std::fprintf(stderr, "cannot build the patcher: %s\n", error.c_str());
        std::exit(1);
    }
    std::fprintf(stderr, "%zu files, a patcher of %zu entries\n", files.size(), result.entryCount);
}

void BM_Update(benchmark::State& state) {
    for (auto _ : state) {
        fs::remove_all(g_data.client);
        fs::copy(g_data.oldTree, g_data.client, fs::copy_options::recursive);
        // The copy reaches the disk before the clock starts: the update's own flush must not pay
        // for the harness's writes.
        orv::bench::FlushFileSystem(g_data.client);
        const ChildRun run = orv::bench::RunChild({g_data.patcher, "--dir=" + g_data.client, "--install"});
        state.SetIterationTime(run.seconds);
        g_updates.push_back(run);
    }
    const std::vector<uint8_t> version = orv::ReadHostFile(g_data.client + "/config/current_version.ini");
    if (std::string(version.begin(), version.end()) != "1.0.2")
        state.SkipWithError("the client was not updated");
}

void BM_CopyNewFiles(benchmark::State& state) {
    for (auto _ : state) {
        fs::remove_all(g_data.copy);
        orv::bench::FlushFileSystem(
            fs::path(g_data.copy).parent_path().string());  // the same start for the peer
        const ChildRun run = orv::bench::RunChild({"/bin/cp", "-a", g_data.newTree, g_data.copy});
        state.SetIterationTime(run.seconds);
        g_copies.push_back(run);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> code = orv::bench::RunMeasureMode(argc, argv)) return *code;
    orv::bench::BenchArguments arguments = orv::bench::ParseBenchArguments(argc, argv);
    const int count = arguments.members > 0 ? arguments.members : kDefaultFiles;
    MakeData(arguments.dataDir + "/update-" + std::to_string(count), count);
    orv::bench::RunAlternating("patcher --install", BM_Update, "cp -a of the new files", BM_CopyNewFiles, 3,
                               arguments);
    if (g_updates.empty() || g_copies.empty()) return 0;

    const ChildRun update = orv::bench::Median(g_updates);
    const ChildRun copy = orv::bench::Median(g_copies);
    std::printf("\nmedian wall time: update %.3f s, plain copy %.3f s, ratio %.2f\n", update.seconds,
                copy.seconds, update.seconds / copy.seconds);
    std::printf("CPU time (user + system) of those runs: update %.3f s, plain copy %.3f s, ratio %.2f\n",
                update.cpuSeconds, copy.cpuSeconds, update.cpuSeconds / copy.cpuSeconds);
    fs::remove_all(g_data.client);
    fs::remove_all(g_data.copy);
    return 0;
}
