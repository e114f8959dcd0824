#pragma once
// Benchmarks run the work in a process of its own, so that its peak memory is its own. A
// forked child starts with the parent's resident pages counted as its own peak, so the work
// is started from a small intermediate process (the benchmark program itself, exec'ed afresh
// in "--measure" mode), which times the work and reports its peak memory.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orv::bench {

struct ChildRun {
    double seconds = 0;     // wall time
    double cpuSeconds = 0;  // user and system time of the work and all it started
    long peakKilobytes = 0;
};

// Runs argv (argv[0] a full path) to its end; exits the benchmark when the child fails.
ChildRun RunChild(const std::vector<std::string>& argv);

// The run of median wall time, with the highest peak memory of all runs.
ChildRun Median(std::vector<ChildRun> runs);

// The benchmarks' own options: --data DIR (default: bench-data beside the program) and
// --megabytes N; everything else goes to the benchmark library.
struct BenchArguments {
    std::string dataDir;
    size_t megabytes = 32;
    std::vector<char*> rest;  // the program name and the library's options
};
BenchArguments ParseBenchArguments(int argc, char** argv);

// Registers the two measurements rounds times, alternating so that both see the same machine
// state, one iteration each, and runs them.
using Measurement = void (*)(benchmark::State&);
void RunAlternating(const char* ours, Measurement measureOurs, const char* peer, Measurement measurePeer,
                    int rounds, BenchArguments& arguments);

// Call first in main: when the program was started as the intermediate, does its work and
// gives the exit code.
std::optional<int> RunMeasureMode(int argc, char** argv);

}  // namespace orv::bench
