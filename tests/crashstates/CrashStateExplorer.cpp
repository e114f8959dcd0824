// The crash-state explorer: records a run of the update on a small client, builds every disk state
// that a crash at each point of the run may leave (see CrashStates.h for the model), and checks
// each one as a player would meet it after the power came back: a client that claims the new
// version must be the new client; any other must be taken there by running the same patcher again.
// A state that fails is kept as a folder, with the operations that led to it.
//
//   crash_state_explorer [--quick] [--out DIR]
//
// Exit status 0 when every state recovers, 1 when one does not, 2 when a scenario cannot be run.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/InstallDirectory.h"
#include "engine/PatchWorker.h"
#include "package/PackageReader.h"
#include "package/PayloadOffsets.h"
#include "patching/apply/FileDigest.h"
#include "platform/ConfinedDirectory.h"
#include "platform/FileSystem.h"
#include "tests/crashstates/CrashStates.h"
#include "tests/crashstates/DiskRecording.h"
#include "tests/support/Process.h"
#include "tests/support/SampleUpdate.h"
#include "tests/support/TempDir.h"

namespace orv::crash {
namespace {

namespace fs = std::filesystem;

// The name also becomes the scenario's folder under the output folder, which Run deletes before it
// starts, so two scenarios must not share a name. Either fault function may be null, which means
// that nothing is put in the way.
struct Scenario {
    const char* name;
    // Run looks these up by exact name, and their order here becomes their order in the package. A
    // name that matches no sample entry adds nothing and raises no error, and the version file
    // must not be listed, since Run appends it.
    std::vector<const char*> entries;  // names of the sample update's entries; the version file comes last
    // Made in the old client before the run, and taken away before each rerun: what makes an
    // entry fail, so that the version is held back.
    std::function<void(const std::string& client)> makeFault;
    // Also called on crash states, where the update may already have changed things, so it must
    // cope with a fault that is partly or wholly gone; remove_all does, as a missing path is no
    // error to it.
    std::function<void(const std::string& client)> removeFault;
};

const Scenario kScenarios[] = {
    {"diff", {"Orvanta.exe"}, nullptr, nullptr},
    {"replace", {"readme.txt"}, nullptr, nullptr},
    {"add", {"new\\added.txt"}, nullptr, nullptr},
    {"delete", {"obsolete.txt"}, nullptr, nullptr},
    {"rebuilt-archive", {"data.dat"}, nullptr, nullptr},
    {"expand", {"data.dat", "_cmd_expand_data_.dat"}, nullptr, nullptr},
    {"failing-entry",
     {"readme.txt", "obsolete.txt", "new\\added.txt"},
     // A folder where the deleted file stands: the Delete fails, the version is held back.
     [](const std::string& client) {
         // The file has to go first: create_directories cannot make a folder where a plain file
         // stands.
         fs::remove(client + "/obsolete.txt");
         fs::create_directories(client + "/obsolete.txt");
         // The file inside keeps the folder from being empty, so that a plain folder removal
         // cannot clear it either.
         test::WriteText(client + "/obsolete.txt/inside.txt", "in the way");
     },
     [](const std::string& client) { fs::remove_all(client + "/obsolete.txt"); }},
};

// Keys are paths relative to root, so states taken from different folders compare equal and
// Recovers can look up config/current_version.ini directly. Folders are recorded by themselves,
// because an empty one would leave no trace among the files.
DiskState ReadState(const std::string& root) {
    DiskState state;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = fs::relative(entry.path(), root).string();
        if (entry.is_directory())
            state.directories.insert(path);
        else if (entry.is_regular_file())
            state.files[path] = test::ReadBytes(entry.path().string());
    }
    return state;
}

// Whatever stood at root is deleted first, so nothing a previous state or its rerun left there can
// leak into this one. Folders are made before files, which gives each file its parent.
void WriteState(const std::string& root, const DiskState& state) {
    fs::remove_all(root);
    fs::create_directories(root);
    for (const std::string& directory : state.directories)
        fs::create_directories(root + "/" + directory);
    for (const auto& [path, content] : state.files)
        test::WriteBytes(root + "/" + path, content);
}

// Run uses this to recognise a state it has already checked. Each byte is folded in by an
// exclusive or and a multiplication that wraps at 64 bits, so the order of the bytes counts.
uint64_t StateHash(const DiskState& state) {
    uint64_t hash = 1469598103934665603ull;
    const auto mix = [&hash](const void* bytes, size_t size) {
        for (size_t k = 0; k < size; ++k)
            hash = (hash ^ static_cast<const uint8_t*>(bytes)[k]) * 1099511628211ull;
    };
    // The extra byte is the string's terminating zero, which marks where a name ends: folders "a"
    // and "bc" would otherwise mix the same bytes as "ab" and "c".
    for (const std::string& directory : state.directories)
        mix(directory.data(), directory.size() + 1);
    for (const auto& [path, content] : state.files) {
        mix(path.data(), path.size() + 1);
        // File content may hold zero bytes, so its length is mixed in ahead of it to mark where it
        // ends.
        const uint64_t size = content.size();
        mix(&size, sizeof size);
        mix(content.data(), content.size());
    }
    return hash;
}

// The update as the patcher's install handler starts it, run here on this thread, recorded.
bool RecordRun(const std::string& patcher, const std::string& client, std::vector<Op>& ops) {
    const std::string patcherInternal = test::InternalPath(patcher);
    const std::string clientInternal = test::InternalPath(client);
    // The patcher is this stub with the package behind it, so the size of the bare stub tells
    // where the package begins. It must be the same stub file that Run gave to WritePatcher.
    const int32_t stubSize = static_cast<int32_t>(fs::file_size(PATCHER_STUB_PATH));
    LoadedPackage package;
    if (ReadPatchTable(patcherInternal, stubSize, package) != PatchReadResult::Ok) return false;
    DiskRecorder recorder(clientInternal);
    const std::string installDir = clientInternal + "\\";
    // Stays in force until EndConfinement below; the one early return comes before it and so
    // leaves nothing to undo.
    ConfineToDirectory(installDir);
    auto job = std::make_unique<PatchJob>();
    job->packagePath = patcherInternal;
    job->installDir = installDir;
    job->dataOffset = PayloadAreaStart(stubSize, package.header.entryCount);
    job->entryCount = package.header.entryCount;
    // Points into package, which owns the entries. That holds because the worker runs on this
    // thread and returns before package goes out of scope; a worker on another thread would need
    // package kept alive for it.
    job->entries = package.entries.data();
    job->fileExists = [](const std::string& path) { return PathExists(path); };
    job->fileMatchesDigest = [](const std::string& path, const Md5Digest& digest) {
        return FileMatchesDigest(path, digest);
    };
    // Results of single entries are dropped: a failing entry is part of some scenarios, and the
    // recorded run is wanted for its operations, not its outcome.
    job->postNotice = [](std::unique_ptr<PatchNotice>) {};
    PatchWorkerProc(std::move(job));
    EndConfinement();
    ops = recorder.Take();
    return true;
}

// Used both for one scenario and for the sum over all. Variants counts the repeats too, so
// statesChecked can be lower but not higher, and unrecoverable is at most statesChecked.
struct Totals {
    size_t crashPoints = 0;
    size_t variants = 0;
    size_t statesChecked = 0;
    size_t unrecoverable = 0;
};

// Run sets patcher_, before_ and expected_ anew for each scenario, and Install and Recovers rely
// on them, so one Explorer handles one scenario at a time.
class Explorer {
  public:
    Explorer(std::string out, bool quick) : out_(std::move(out)), quick_(quick) {}

    // False means that the scenario could not be run at all. Unrecoverable states still give true
    // and show only in totals, so that the remaining scenarios are explored as well.
    bool Run(const Scenario& scenario, Totals& totals) {
        const std::string dir = out_ + "/" + scenario.name;
        fs::remove_all(dir);
        fs::create_directories(dir);
        const test::SampleUpdate sample = test::MakeSampleUpdate();
        std::vector<test::EntrySpec> entries;
        for (const char* name : scenario.entries)
            for (const test::EntrySpec& entry : sample.entries)
                if (entry.name == name) entries.push_back(entry);
        // Relies on the sample update keeping its version file last. It must also come last here,
        // because a client that claims the new version is taken to be finished.
        entries.push_back(sample.entries.back());  // the version file
        patcher_ = dir + "/Orvanta_1.0.1_1.0.2.run";
        test::WritePatcher(PATCHER_STUB_PATH, test::BuildPackage(entries), patcher_);

        const std::string base = dir + "/old";
        test::WriteTree(base, sample.oldTree);
        if (scenario.makeFault) scenario.makeFault(base);
        // Read after the fault is made, so the crash states start from the same disk as the
        // recorded run.
        before_ = ReadState(base);

        // The client an uninterrupted run makes, once nothing is in its way.
        const std::string reference = dir + "/reference";
        fs::copy(base, reference, fs::copy_options::recursive);
        if (scenario.removeFault) scenario.removeFault(reference);
        if (Install(reference) != 0) {
            std::fprintf(stderr, "%s: the patcher does not update the client even without a crash\n", scenario.name);
            return false;
        }
        // Taken from a real run instead of the sample's newTree, because the package holds only
        // the scenario's entries and the rest of the client stays old.
        expected_ = test::ReadTree(reference);

        const std::string recorded = dir + "/recorded";
        fs::copy(base, recorded, fs::copy_options::recursive);
        std::vector<Op> ops;
        if (!RecordRun(patcher_, recorded, ops)) {
            std::fprintf(stderr, "%s: the package cannot be read for the recorded run\n", scenario.name);
            return false;
        }

        Totals mine;
        std::set<uint64_t> seen;
        // The point is the number of operations issued before the crash, so both ends count: 3
        // operations give 4 points, from 0 (before the first) to 3 (after the last).
        for (size_t point = 0; point <= ops.size(); ++point) {
            const CrashPoint crash(before_, ops, point);
            ++mine.crashPoints;
            for (const Variant& variant : VariantsAt(crash, quick_)) {
                ++mine.variants;
                const DiskState state = crash.Build(variant);
                if (!seen.insert(StateHash(state)).second) continue;  // met at an earlier point or variant
                ++mine.statesChecked;
                std::string why;
                if (!Recovers(scenario, state, dir + "/state", why)) {
                    // The count goes up before it is used, so the first kept folder is
                    // unrecoverable-1.
                    Keep(dir, ++mine.unrecoverable, state, ops, point, variant, why);
                }
            }
        }
        std::printf("%-16s %4zu operations %5zu crash points %6zu variants %6zu states checked %4zu unrecoverable\n",
                    scenario.name, ops.size(), mine.crashPoints, mine.variants, mine.statesChecked,
                    mine.unrecoverable);
        std::fflush(stdout);
        totals.crashPoints += mine.crashPoints;
        totals.variants += mine.variants;
        totals.statesChecked += mine.statesChecked;
        totals.unrecoverable += mine.unrecoverable;
        // Only the working copy goes; the patcher, the old client, the reference and any kept
        // states remain for a closer look.
        fs::remove_all(dir + "/state");
        return true;
    }

  private:
    int Install(const std::string& client) const {
        return test::RunProgram({patcher_, "--dir=" + client, "--install"}).ExitCode();
    }

    // Works on a copy at where and changes it, so a caller that needs the crash state afterwards
    // must use state.
    bool Recovers(const Scenario& scenario, const DiskState& state, const std::string& where, std::string& why) {
        WriteState(where, state);
        const auto version = state.files.find("config/current_version.ini");
        std::string difference;
        // Only the exact bytes 1.0.2 count as a claim; a missing, empty or half-written version
        // file leads to the rerun. A claiming client is compared as it stands, with no rerun,
        // since the patcher refuses a client already at 1.0.2. A fault still in place then counts
        // against it, which catches a version written despite a failed entry.
        if (version != state.files.end() && version->second == test::Bytes("1.0.2")) {
            if (test::SameTree(test::ReadTree(where), expected_, difference)) return true;
            why = "claims the new version, but " + difference;
            return false;
        }
        if (scenario.removeFault) scenario.removeFault(where);
        const test::ProgramRun rerun = test::RunProgram({patcher_, "--dir=" + where, "--install"});
        if (rerun.ExitCode() != 0) {
            why = "the patcher run again ends with status " + std::to_string(rerun.ExitCode()) + ":\n" + rerun.output;
            return false;
        }
        if (test::SameTree(test::ReadTree(where), expected_, difference)) return true;
        why = "the patcher run again succeeds, but " + difference;
        return false;
    }

    void Keep(const std::string& dir, size_t number, const DiskState& state, const std::vector<Op>& ops,
              size_t point, const Variant& variant, const std::string& why) const {
        const std::string kept = dir + "/unrecoverable-" + std::to_string(number);
        // Written anew from state, because the rerun has already altered the working copy. This
        // also creates the kept folder, which the report below needs.
        WriteState(kept + "/client", state);
        std::ofstream report(kept + "/how.txt");
        report << "crash after " << point << " of " << ops.size() << " operations\n" << Describe(variant) << "\n"
               << why << "\n\noperations until the crash:\n";
        for (size_t k = 0; k < point; ++k)
            report << "  " << k + 1 << ". " << Describe(ops[k]) << "\n";
        // The reason may carry the patcher's whole output, so only its first line is printed;
        // without a line break, all of it is.
        std::printf("  unrecoverable: %s (%s)\n", kept.c_str(), why.substr(0, why.find('\n')).c_str());
    }

    std::string out_;
    bool quick_;
    std::string patcher_;
    DiskState before_;
    test::Tree expected_;
};

}  // namespace
}  // namespace orv::crash

int main(int argc, char** argv) {
    bool quick = false;
    std::string out = "crash-states";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            // Takes the next argument as the folder and skips it in the loop. An --out with
            // nothing after it falls through to the usage message.
            out = argv[++i];
        } else {
            std::fprintf(stderr, "usage: crash_state_explorer [--quick] [--out DIR]\n");
            return 2;
        }
    }
    // The patcher is started as a separate program with paths built from this, so they must not
    // depend on the current folder.
    out = std::filesystem::absolute(out).string();
    const auto started = std::chrono::steady_clock::now();
    orv::crash::Explorer explorer(out, quick);
    orv::crash::Totals totals;
    // The first scenario that cannot be run ends the whole exploration, without the summary line.
    for (const orv::crash::Scenario& scenario : orv::crash::kScenarios)
        if (!explorer.Run(scenario, totals)) return 2;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // States are distinct within a scenario only: one that turns up in two scenarios is checked
    // and counted in both, as each has its own package and expected client.
    std::printf("all %s: %zu crash points, %zu variants, %zu distinct states checked, %zu unrecoverable (%.0f s)\n",
                quick ? "(quick)" : "", totals.crashPoints, totals.variants, totals.statesChecked,
                totals.unrecoverable, seconds);
    return totals.unrecoverable == 0 ? 0 : 1;
}
