#include "benchmarks/ChildProcess.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace orv::bench {
namespace {

double Seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6;
}

// Starts argv, waits for it and gives its status, wall time, CPU time and peak resident memory.
int SpawnAndWait(char* const* argv, double& seconds, double& cpuSeconds, long& peakKilobytes) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peakKilobytes = usage.ru_maxrss;
    cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    return status;
}

}  // namespace

std::optional<int> RunMeasureMode(int argc, char** argv) {
    if (argc < 4 || std::strcmp(argv[1], "--measure") != 0) return std::nullopt;
    double seconds = 0, cpuSeconds = 0;
    long peak = 0;
    const int status = SpawnAndWait(argv + 3, seconds, cpuSeconds, peak);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    std::FILE* report = std::fopen(argv[2], "w");
    if (report == nullptr) return 1;
    std::fprintf(report, "%.6f %ld %.6f\n", seconds, peak, cpuSeconds);
    return std::fclose(report) == 0 ? 0 : 1;
}

ChildRun RunChild(const std::vector<std::string>& argv) {
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::string report =
        std::filesystem::temp_directory_path().string() + "/orvanta-bench-" + std::to_string(getpid());
    std::vector<std::string> all = {self, "--measure", report};
    all.insert(all.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (const std::string& a : all)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    double ignoredSeconds = 0, ignoredCpu = 0;
    long ignoredPeak = 0;
    const int status = SpawnAndWait(args.data(), ignoredSeconds, ignoredCpu, ignoredPeak);
    ChildRun run;
    std::FILE* in = std::fopen(report.c_str(), "r");
    const bool read = in != nullptr &&
                      std::fscanf(in, "%lf %ld %lf", &run.seconds, &run.peakKilobytes, &run.cpuSeconds) == 3;
    if (in != nullptr) std::fclose(in);
    std::remove(report.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !read) {
        std::fprintf(stderr, "%s failed\n", argv[0].c_str());
        std::exit(1);
    }
    return run;
}

BenchArguments ParseBenchArguments(int argc, char** argv) {
    BenchArguments arguments;
    arguments.dataDir = (std::filesystem::path(argv[0]).parent_path() / "bench-data").string();
    arguments.rest.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc) {
            arguments.dataDir = argv[++i];
        } else if (std::strcmp(argv[i], "--megabytes") == 0 && i + 1 < argc) {
            arguments.megabytes = std::strtoul(argv[++i], nullptr, 10);
        } else {
            arguments.rest.push_back(argv[i]);
        }
    }
    arguments.dataDir = std::filesystem::absolute(arguments.dataDir).string();
    return arguments;
}

void RunAlternating(const char* ours, Measurement measureOurs, const char* peer, Measurement measurePeer,
                    int rounds, BenchArguments& arguments) {
    for (int round = 0; round < rounds; ++round) {
        benchmark::RegisterBenchmark(ours, measureOurs)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(peer, measurePeer)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    int argc = static_cast<int>(arguments.rest.size());
    benchmark::Initialize(&argc, arguments.rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}

ChildRun Median(std::vector<ChildRun> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const ChildRun& a, const ChildRun& b) { return a.seconds < b.seconds; });
    ChildRun median = runs[runs.size() / 2];
    for (const ChildRun& run : runs)
        median.peakKilobytes = std::max(median.peakKilobytes, run.peakKilobytes);
    return median;
}

}  // namespace orv::bench
