#pragma once
// Benchmarks run the work in a process of its own, so that its peak memory is its own. A
// forked child starts with the parent's resident pages counted as its own peak, so the work
// is started from a small intermediate process (the benchmark program itself, exec'ed afresh
// in "--measure" mode), which times the work and reports its peak memory.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orv::bench {

struct ChildRun {
    double seconds = 0;
    double cpuSeconds = 0;  // user + system time of the work
    long peakKilobytes = 0;
    // The peak of its anonymous memory (RssAnon: heap, stacks, private copies), sampled every few
    // milliseconds while it runs, when asked for; the resident peak also counts the pages of files
    // it maps, which the kernel can drop at any time. 0 when not asked for, or where /proc does
    // not tell.
    long peakAnonKilobytes = 0;
};

// Whether a run's anonymous memory is sampled. Sampling wakes the measuring process hundreds of
// times a second; on a machine with few cores that takes turns from the work and costs it its
// caches, which shows in its CPU time (mkpatch on two cores: about 15% more). So runs that are
// timed are not sampled, and the anonymous peak comes from a run of its own.
enum class AnonPeak { NotSampled, Sampled };

// What the work prints on standard output: shown, or dropped (a program that reports its
// progress would bury the benchmark's own output). Its standard error is always shown.
enum class ChildOutput { Shown, Dropped };

// Runs argv (argv[0] a full path) to its end; exits the benchmark when the child fails.
ChildRun RunChild(const std::vector<std::string>& argv, ChildOutput output = ChildOutput::Shown);

// The same, with what the child writes to its standard output and error in outputFile instead (a
// tool that reports its progress would bury the benchmark's own lines).
ChildRun RunChild(const std::vector<std::string>& argv, const std::string& outputFile,
                  AnonPeak anonPeak = AnonPeak::NotSampled);

// Runs a program found on PATH in workDir, with arguments passed as they are (no shell), and
// says whether it exited with status 0. Not measured: for the work around a measurement.
bool RunProgram(const std::string& workDir, const std::vector<std::string>& argv);

// Two commands run one after the other, taken as one piece of work: their times added, the
// higher of their peaks.
ChildRun OneAfterTheOther(const ChildRun& first, const ChildRun& second);

// The run of median wall time, with the median processor time and the highest peak memory
// (resident and anonymous) of all runs.
ChildRun Median(std::vector<ChildRun> runs);

// The benchmarks' own options: --data DIR (default: bench-data beside the program),
// --megabytes N, --members N, --rounds N and --case NAME (given again for more cases);
// everything else goes to the benchmark library.
struct BenchArguments {
    std::string dataDir;
    size_t megabytes = 32;
    int members = 0;                 // 0: the benchmark's own default
    int rounds = 0;                  // 0: the benchmark's own default
    std::vector<std::string> cases;  // empty: every case
    std::vector<char*> rest;         // the program name and the library's options

    bool Wants(const std::string& name) const;
};
BenchArguments ParseBenchArguments(int argc, char** argv);

// Registers the two measurements rounds times, alternating so that both see the same machine
// state, one iteration each, and runs them.
using Measurement = std::function<void(benchmark::State&)>;
void RunAlternating(const char* ours, Measurement measureOurs, const char* peer, Measurement measurePeer,
                    int rounds, BenchArguments& arguments);
// The same for any number of measurements, each round in the order given.
struct NamedMeasurement {
    const char* name;
    Measurement measure;
};
void RunAlternating(const std::vector<NamedMeasurement>& measurements, int rounds, BenchArguments& arguments);

// Call first in main: when the program was started as the intermediate, does its work and
// gives the exit code.
std::optional<int> RunMeasureMode(int argc, char** argv);

}  // namespace orv::bench
