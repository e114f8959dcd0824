/*
 * Runs commands as child processes, measures them and feeds the results to the benchmark library.
 * RunChild starts this same program again in a measuring mode; there RunMeasureMode runs the real
 * command through SpawnAndWait and writes four numbers to a report file, which RunMeasured in the
 * first process reads and removes. Hence main has to call RunMeasureMode before it parses any
 * options. The rest parses those options, registers the rounds and condenses several runs into
 * one.
 */
#include "benchmarks/ChildProcess.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace orv::bench {
namespace {

double Seconds(const struct timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// The command line of the intermediate is: program, mode, report path, sampling flag, then the
// command to measure. RunMeasured builds it and RunMeasureMode takes it apart, so the two must
// change together.
constexpr char kMeasure[] = "--measure";
constexpr char kMeasureQuietly[] = "--measure-quietly";
// The argument after the report's path: whether to sample the anonymous memory.
constexpr char kSampleAnon[] = "anon";
constexpr char kNoSample[] = "-";

// The anonymous resident memory of a running process, from /proc; 0 when it cannot be read.
long AnonKilobytes(const std::string& statusPath) {
    std::FILE* in = std::fopen(statusPath.c_str(), "r");
    if (in == nullptr) return 0;
    char line[256];
    long kilobytes = 0;
    // sscanf gives 1 only on the line with this label, so a status file without it leaves 0.
    while (std::fgets(line, sizeof line, in) != nullptr)
        if (std::sscanf(line, "RssAnon: %ld kB", &kilobytes) == 1) break;
    std::fclose(in);
    return kilobytes;
}

// Starts argv, waits for it and gives its status, wall and CPU time and peak resident memory, and
// with AnonPeak::Sampled its anonymous peak. Quietly: its standard input and output are
// /dev/null. With outputFile, its standard output and error go to that file.
int SpawnAndWait(char* const* argv, bool quietly, AnonPeak anonPeak, ChildRun& run,
                 const std::string& outputFile = "") {
    // Sends buffered output out first, so that it appears before what the child prints.
    std::fflush(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (quietly) {
            const int null = open("/dev/null", O_RDWR);
            // _exit skips the exit handlers and stdio buffers copied from the parent. The nonzero
            // status is what tells the callers that the command never started.
            if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0) _exit(127);
        }
        if (!outputFile.empty()) {
            // The flag closes this descriptor at exec; the copies made by dup2 do not inherit it,
            // so standard output and error stay open.
            const int output = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (output < 0 || dup2(output, STDOUT_FILENO) < 0 || dup2(output, STDERR_FILENO) < 0) _exit(127);
        }
        execv(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (anonPeak == AnonPeak::NotSampled) {
        // wait4 gives the usage of this one child, where getrusage would add up all children
        // waited for so far.
        wait4(pid, &status, 0, &usage);
    } else {
        // Polled rather than waited for, so that its anonymous memory can be sampled meanwhile.
        const std::string statusPath = "/proc/" + std::to_string(pid) + "/status";
        // The end of the work is noticed up to one pause late, so a sampled run can show about 3
        // ms too much wall time.
        const struct timespec pause = {0, 3'000'000};
        while (wait4(pid, &status, WNOHANG, &usage) == 0) {
            run.peakAnonKilobytes = std::max(run.peakAnonKilobytes, AnonKilobytes(statusPath));
            nanosleep(&pause, nullptr);
        }
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    // Linux gives ru_maxrss in kilobytes, so no conversion is needed.
    run.peakKilobytes = usage.ru_maxrss;
    return status;
}

}  // namespace

std::optional<int> RunMeasureMode(int argc, char** argv) {
    // Five is the shortest valid line: program, mode, report, flag and a command without
    // arguments. No value tells main to go on as the normal benchmark program.
    if (argc < 5) return std::nullopt;
    const bool quietly = std::strcmp(argv[1], kMeasureQuietly) == 0;
    if (!quietly && std::strcmp(argv[1], kMeasure) != 0) return std::nullopt;
    ChildRun run;
    const AnonPeak anonPeak =
        std::strcmp(argv[3], kSampleAnon) == 0 ? AnonPeak::Sampled : AnonPeak::NotSampled;
    // The tail of argv serves as the command's own vector, since argv already ends with the null
    // pointer that execv needs.
    const int status = SpawnAndWait(argv + 4, quietly, anonPeak, run);
    // A command that fails or dies by a signal leaves no report, and the exit code 1 passes the
    // failure on to RunMeasured.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    std::FILE* report = std::fopen(argv[2], "w");
    if (report == nullptr) return 1;
    std::fprintf(report, "%.6f %.6f %ld %ld\n", run.seconds, run.cpuSeconds, run.peakKilobytes,
                 run.peakAnonKilobytes);
    return std::fclose(report) == 0 ? 0 : 1;
}

namespace {

ChildRun RunMeasured(const std::vector<std::string>& argv, ChildOutput output, const std::string& outputFile,
                     AnonPeak anonPeak) {
    // Resolved through /proc, so it works whatever argv[0] or the current directory is.
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    // The process id keeps benchmark programs that run at the same time apart. Runs within one
    // process follow each other and can share the name, as each removes its report.
    const std::string report =
        std::filesystem::temp_directory_path().string() + "/orvanta-bench-" + std::to_string(getpid());
    const char* mode = output == ChildOutput::Dropped ? kMeasureQuietly : kMeasure;
    std::vector<std::string> all = {self, mode, report,
                                    anonPeak == AnonPeak::Sampled ? kSampleAnon : kNoSample};
    all.insert(all.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    // The pointers refer to the strings in all, so all must be complete before this loop and stay
    // untouched until the child has started.
    for (const std::string& a : all)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    ChildRun intermediate;
    // The intermediate process is only waited for: it samples the work itself when asked to.
    const int status = SpawnAndWait(args.data(), false, AnonPeak::NotSampled, intermediate, outputFile);
    ChildRun run;
    std::FILE* in = std::fopen(report.c_str(), "r");
    // All four numbers must be read; a missing or partial report counts as a failed run.
    const bool read = in != nullptr && std::fscanf(in, "%lf %lf %ld %ld", &run.seconds, &run.cpuSeconds,
                                                   &run.peakKilobytes, &run.peakAnonKilobytes) == 4;
    if (in != nullptr) std::fclose(in);
    std::remove(report.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !read) {
        std::fprintf(stderr, "%s failed\n", argv[0].c_str());
        std::exit(1);
    }
    return run;
}

}  // namespace

ChildRun RunChild(const std::vector<std::string>& argv, ChildOutput output) {
    return RunMeasured(argv, output, "", AnonPeak::NotSampled);
}

ChildRun RunChild(const std::vector<std::string>& argv, const std::string& outputFile, AnonPeak anonPeak) {
    return RunMeasured(argv, ChildOutput::Shown, outputFile, anonPeak);
}

bool RunProgram(const std::string& workDir, const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // The directory changes before the program starts, so relative paths in the arguments are
        // resolved against workDir.
        if (chdir(workDir.c_str()) == 0) execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ChildRun OneAfterTheOther(const ChildRun& first, const ChildRun& second) {
    ChildRun both;
    both.seconds = first.seconds + second.seconds;
    both.cpuSeconds = first.cpuSeconds + second.cpuSeconds;
    both.peakKilobytes = std::max(first.peakKilobytes, second.peakKilobytes);
    both.peakAnonKilobytes = std::max(first.peakAnonKilobytes, second.peakAnonKilobytes);
    return both;
}

bool BenchArguments::Wants(const std::string& name) const {
    return cases.empty() || std::find(cases.begin(), cases.end(), name) != cases.end();
}

BenchArguments ParseBenchArguments(int argc, char** argv) {
    BenchArguments arguments;
    arguments.dataDir = (std::filesystem::path(argv[0]).parent_path() / "bench-data").string();
    // The library expects the program name first. The entries point into argv and are not copies.
    arguments.rest.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        // An option of ours that comes last without a value fails this test and goes to the
        // library with the rest.
        if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc) {
            arguments.dataDir = argv[++i];
        } else if (std::strcmp(argv[i], "--megabytes") == 0 && i + 1 < argc) {
            arguments.megabytes = std::strtoul(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--members") == 0 && i + 1 < argc) {
            arguments.members = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            // At least 1, so that 0 keeps meaning that no number was given.
            arguments.rounds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--case") == 0 && i + 1 < argc) {
            arguments.cases.push_back(argv[++i]);
        } else {
            arguments.rest.push_back(argv[i]);
        }
    }
    // Made absolute so that the path still holds in a child that runs in another directory.
    arguments.dataDir = std::filesystem::absolute(arguments.dataDir).string();
    return arguments;
}

void RunAlternating(const char* ours, Measurement measureOurs, const char* peer, Measurement measurePeer,
                    int rounds, BenchArguments& arguments) {
    RunAlternating({{ours, measureOurs}, {peer, measurePeer}}, rounds, arguments);
}

void RunAlternating(const std::vector<NamedMeasurement>& measurements, int rounds, BenchArguments& arguments) {
    // The whole list is registered once per round: A and B with 3 rounds run as A B A B A B. With
    // manual time, each measurement must set its iteration time itself, as the library's clock
    // would include the intermediate process.
    for (int round = 0; round < rounds; ++round) {
        for (const NamedMeasurement& measurement : measurements)
            benchmark::RegisterBenchmark(measurement.name, measurement.measure)
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
    }
    // Initialize takes the options it knows out of the array and lowers the count, so it gets a
    // local count and a modifiable array.
    int argc = static_cast<int>(arguments.rest.size());
    benchmark::Initialize(&argc, arguments.rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}

// runs must not be empty. With an even number the upper of the two middle runs is taken: 4 runs
// give index 2.
ChildRun Median(std::vector<ChildRun> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const ChildRun& a, const ChildRun& b) { return a.seconds < b.seconds; });
    ChildRun median = runs[runs.size() / 2];
    std::vector<double> cpu;
    for (const ChildRun& run : runs)
        cpu.push_back(run.cpuSeconds);
    std::sort(cpu.begin(), cpu.end());
    // Sorted apart from the wall times, so this value may come from another run than seconds does.
    median.cpuSeconds = cpu[cpu.size() / 2];
    for (const ChildRun& run : runs) {
        median.peakKilobytes = std::max(median.peakKilobytes, run.peakKilobytes);
        median.peakAnonKilobytes = std::max(median.peakAnonKilobytes, run.peakAnonKilobytes);
    }
    return median;
}

}  // namespace orv::bench
