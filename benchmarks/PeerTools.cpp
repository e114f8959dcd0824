/*
 * Runs the outside diff tools and reads the host facts printed beside their timings. A bsdiff
 * measurement goes out to a one-line text file and comes back from it on a later run, so the
 * reader and the writer must agree on the order of the three numbers. The HDiffPatch tools are
 * only located and checked here. Failures to read come back as an empty optional or "unknown", not
 * as errors.
 */
#include "benchmarks/PeerTools.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/HostFiles.h"

namespace orv::bench {
namespace {

namespace fs = std::filesystem;

// Figures of an earlier run: wall seconds, CPU seconds, peak kilobytes.
std::optional<ChildRun> ReadFigures(const std::string& path) {
    std::FILE* in = std::fopen(path.c_str(), "r");
    if (in == nullptr) return std::nullopt;
    ChildRun run;
    // All three numbers must parse; a file cut short, such as "12.5 11.9", counts as no figures
    // and makes RunBsdiff measure again.
    const bool read = std::fscanf(in, "%lf %lf %ld", &run.seconds, &run.cpuSeconds, &run.peakKilobytes) == 3;
    std::fclose(in);
    return read ? std::optional<ChildRun>(run) : std::nullopt;
}

void WriteFigures(const std::string& path, const ChildRun& run) {
    if (std::FILE* out = std::fopen(path.c_str(), "w")) {
        std::fprintf(out, "%.6f %.6f %ld\n", run.seconds, run.cpuSeconds, run.peakKilobytes);
        std::fclose(out);
    }
}

bool IsProgram(const std::string& path) {
    // The regular-file test is needed because X_OK also succeeds on a directory that may be
    // searched.
    return fs::is_regular_file(path) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

PeerRun RunBsdiff(const std::string& oldFile, const std::string& newFile, const std::string& patchFile,
                  const std::string& figuresFile, bool fresh) {
    // Reuse needs both the patch and readable figures; if either is missing, bsdiff runs again and
    // both are made anew.
    if (!fresh && fs::exists(patchFile))
        if (const std::optional<ChildRun> kept = ReadFigures(figuresFile)) return {*kept, true};
    const ChildRun run = RunChild({"/usr/bin/bsdiff", oldFile, newFile, patchFile});
    WriteFigures(figuresFile, run);
    return {run, false};
}

std::string HdiffzPath(const std::string& dataDir) {
    return dataDir + "/hdiffpatch/hdiffz";
}

bool HdiffzBuilt(const std::string& dataDir) {
    return IsProgram(HdiffzPath(dataDir));
}

std::string HpatchzPath(const std::string& dataDir) {
    return dataDir + "/hdiffpatch/hpatchz";
}

bool HpatchzBuilt(const std::string& dataDir) {
    return IsProgram(HpatchzPath(dataDir));
}

bool BspatchAgrees(const std::string& oldFile, const std::string& newFile, const std::string& patchFile,
                   const std::string& scratch) {
    const bool applied = RunProgram(".", {"/usr/bin/bspatch", oldFile, scratch, patchFile});
    // The files are read only if bspatch succeeded, since otherwise scratch may not exist. The
    // comparison covers the whole content, byte for byte.
    const bool same = applied && ReadHostFile(scratch) == ReadHostFile(newFile);
    // Removing a scratch file that was never written is no error; remove just returns false.
    fs::remove(scratch);
    return same;
}

std::string LoadAverages() {
    std::FILE* in = std::fopen("/proc/loadavg", "r");
    if (in == nullptr) return "unknown";
    double minute = 0, five = 0, fifteen = 0;
    // Only the first three fields are taken: "0.52 0.48 0.40 1/312 4071" gives "0.52 0.48 0.40".
    const bool read = std::fscanf(in, "%lf %lf %lf", &minute, &five, &fifteen) == 3;
    std::fclose(in);
    if (!read) return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", minute, five, fifteen);
    return text;
}

std::string ProcessorName() {
    std::FILE* in = std::fopen("/proc/cpuinfo", "r");
    if (in == nullptr) return "unknown";
    std::string name = "unknown";
    char line[256];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        const char* colon = std::strchr(line, ':');
        // Ten characters are compared, so the separate "model" line, which has a tab after that
        // word, does not match.
        if (std::strncmp(line, "model name", 10) != 0 || colon == nullptr) continue;
        name = colon + 1;
        name.erase(0, name.find_first_not_of(' '));
        // fgets keeps the newline, so " Some CPU\n" after the colon ends up as "Some CPU".
        while (!name.empty() && (name.back() == '\n' || name.back() == ' '))
            name.pop_back();
        // The first match is enough, as the file repeats the entry for each logical processor.
        break;
    }
    std::fclose(in);
    return name;
}

}  // namespace orv::bench
