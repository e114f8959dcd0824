// Times the patcher as a player meets it: the whole program, run unattended on a client and
// timed from outside, beside a common tool doing the least that the same update must do, the two
// alternating round by round so that both see the same machine. Four cases:
//
//   libjvm.so       one Diff entry, libjvm.so (23 MiB, openjdk-17-jre-headless 17.0.19+10-1~deb12u2
//                   -> 17.0.21.1+2-1~deb12u1), and the version file; peer: Debian's bspatch with
//                   the same patch (Debian's bsdiff's), then `sync FILE`. Goal: at most 0.8x, and
//                   no more peak memory than bspatch. Second peer, where it has been built into
//                   the data folder: HDiffPatch's `hpatchz OLD PATCH NEW` with the same patch, in
//                   its default mode (the old file read as a stream through an 8 MB cache), then
//                   `sync FILE`. Goal: at most 0.9x, and at most 2x its peak memory. To build it
//                   there, beside hdiffz (see MkPatchBenchmark.cpp's header), from the same sources:
//                     make -C DATA/hdiffpatch LDEF=0 ZLIB=2 LZMA=0 ZSTD=0 MD5=0 XXH=0 VCD=0
//                          BSD=1 BZIP2=2 MT=1 hpatchz
//   libmergedlo.so  the same for libmergedlo.so (66 MiB, libreoffice-core 4:7.4.7-1+deb12u13 ->
//                   deb12u14).
//   archive         one Dat entry rebuilding data.dat (20,000 members of up to 64 KiB, about
//                   630 MiB; 10% of them patched, 1% added, 1% dropped; see BenchArchive.h) and
//                   the version file; peer: `md5sum OLD NEW`, the two digests the update must
//                   take, read by the common tool. Goal: at most 1.0x.
//   small-files     2,000 files of 4 KiB, in 40 folders, all given new content (mkpatch ships each
//                   as a Diff or a Replace entry, whichever is smaller), and the version file;
//                   peer: `cp -a NEW DIR` then `sync -f DIR`, a durable copy of the new tree.
//                   Goal: at most 3x.
//   small-files-dirty  the small-files update while another program has 1 GiB on the same file
//                   system not yet written to the disk (written just before the run, untimed);
//                   peer: the same update without it. Goal: at most 1.2x: the update flushes its
//                   own files, and waits for nobody else's.
//   windows-small-files, windows-libjvm.so, windows-archive  the product: the same packages behind
//                   the Windows program, run under Wine (`wine64 Orvanta_1.0.1_1.0.2.exe
//                   --dir=Z:CLIENT --install`, one Wine session kept for all runs, so that each pays
//                   Wine's start of a program but not of its services). Peers: for the small
//                   files Wine's `xcopy /E /I NEW DIR` then `sync -f DIR`, goal at most 2x; for the
//                   others the POSIX build on the same package, goal at most 1.3x.
//
// What is timed: our side is the patcher process alone (`Orvanta_1.0.1_1.0.2.run --dir=CLIENT
// --install`), from its start to its exit; the peer's side is its commands alone, their times
// added. Before every run of either side, untimed, the client is copied afresh from the old tree
// and the file system is flushed (syncfs), so that neither side waits for the copy to reach the
// disk, and both find the client's files in the page cache. Every run's result is checked
// against the new tree, untimed.
//
// The library patchers are written here, with Debian's bsdiff patch as the Diff entry's payload,
// so that both sides apply the very same patch. The archive and small-files patchers are made by
// mkpatch's own builder from the two trees. Release files come from the data folder (fetched
// once with apt-get), as do the bsdiff patches (made once: minutes) and the made-up trees.
//
//   build/bin/whole_run_benchmark [--data DIR] [--case NAME]... [--rounds N] [--members N]
//                                 [--stub PATCHER] [--windows-stub PATCHER.EXE] [benchmark options]
//
// The Windows cases take build-win/bin/patcher.exe beside this build (or --windows-stub) and the
// Wine prefix build-win/wineprefix (or WINEPREFIX); `make bench` makes both.
//
// The packages are kept in the data folder without a stub; before the runs each is put behind
// the patcher program beside this one (or --stub PATCHER, such as another build's), so that the
// program measured is always the one named.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/BenchArchive.h"
#include "benchmarks/BenchFiles.h"
#include "benchmarks/ChildProcess.h"
#include "benchmarks/PeerTools.h"
#include "benchmarks/ReleasePairs.h"
#include "package/ClientLayout.h"
#include "package/PackageRecords.h"
#include "patching/apply/FileDigest.h"
#include "patching/write/DeltaWriter.h"
#include "tools/HostFiles.h"
#include "tools/PackageBuilder.h"
#include "tools/StubSlot.h"

namespace {

namespace fs = std::filesystem;
using orv::bench::ChildOutput;
using orv::bench::ChildRun;
using orv::bench::RunChild;
using Bytes = std::vector<uint8_t>;

constexpr int kDefaultRounds = 5;
constexpr int kDefaultMembers = 20000;
// Members of up to 64 KiB: 20,000 of them make an archive of about 630 MiB.
constexpr size_t kLargestMember = 64 << 10;
constexpr int kSmallFiles = 2000;
constexpr int kSmallFolders = 40;
constexpr size_t kSmallFileSize = 4096;
constexpr size_t kPoolBytes = 64 << 20;
constexpr char kPatcherName[] = "Orvanta_1.0.1_1.0.2.run";

// A common tool that the case's run is measured against, with the goals of our run against it.
struct Peer {
    std::string name;
    double wallGoal = 0;    // ours / peer, at most
    double peakGoal = 0;    // ours / peer in peak memory, at most; 0: no goal
    std::string output;     // what the peer writes, removed before each of its runs
    std::function<ChildRun()> run;
    std::function<bool()> didItsWork;
    std::vector<ChildRun> runs;
    std::string label;  // the measurement's name
};

struct Case {
    std::string name;
    std::string dir;        // the case's folder in the data folder
    std::string oldTree, newTree, client;
    std::string package;     // the package alone, kept in the data folder
    std::string stub;        // the patcher program the package goes behind
    std::string patcher;     // the stub and the package, put together before the runs
    std::vector<std::string> oursCommand;  // the patcher's run
    std::function<void()> prepareOurs;  // untimed, after the client is ready; may be unset
    std::vector<Peer> peers;            // the first is the case's own; more may follow
    std::string what;  // one line on the data
    std::vector<ChildRun> ours;
    std::string oursLabel;  // the measurement's name

    Peer& peer() { return peers.front(); }
};

std::vector<std::unique_ptr<Case>> g_cases;

void Fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

void WriteTreeFile(const std::string& tree, const std::string& relative, const Bytes& bytes) {
    const fs::path path = fs::path(tree) / relative;
    fs::create_directories(path.parent_path());
    if (!orv::WriteHostFile(path.string(), bytes)) Fail("cannot write " + path.string());
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The parts every client tree has: the executable, and the version file at this version.
void WriteClientFrame(const std::string& tree, const std::string& version) {
    WriteTreeFile(tree, "Orvanta.exe", Bytes(1000, 'x'));
    WriteTreeFile(tree, "config/current_version.ini", Text(version));
}

std::string g_stub;         // the patcher program the patchers are made of
std::string g_windowsStub;  // the Windows one, for the Windows cases

std::string DefaultStub() {
    return (fs::canonical("/proc/self/exe").parent_path() / "patcher").string();
}

// The build's folders: build/bin/ beside build-win/.
fs::path CheckoutFolder() {
    return fs::canonical("/proc/self/exe").parent_path().parent_path().parent_path();
}

const char kWine[] = "/usr/lib/wine/wine64";
const char kWineServer[] = "/usr/lib/wine/wineserver";

// A host path as Wine's drive Z: shows it.
std::string WinePath(const std::string& hostPath) {
    return "Z:" + fs::absolute(hostPath).string();
}

// One Wine session for every run, quiet, in the Windows build's prefix unless one is given.
void StartWineSession() {
    if (!fs::exists(g_windowsStub))
        Fail("no Windows patcher at " + g_windowsStub + ": make windows makes it");
    if (std::getenv("WINEPREFIX") == nullptr)
        setenv("WINEPREFIX", (CheckoutFolder() / "build-win" / "wineprefix").c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    if (!orv::bench::RunProgram(".", {kWineServer, "-p"}) ||
        !orv::bench::RunProgram(".", {kWine, "wineboot"}))
        Fail("cannot start Wine");
}

void FlushFileSystem(const std::string& path) {
    if (!orv::bench::FlushFileSystem(path)) Fail("cannot flush the file system of " + path);
}

// Every file of expected is in actual with the same bytes, and actual holds no other file but the
// update log the patcher leaves there.
bool SameTree(const std::string& expected, const std::string& actual) {
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(expected)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        const fs::path other = fs::path(actual) / entry.path().lexically_relative(expected);
        if (!orv::bench::SameFileContents(entry.path().string(), other.string())) return false;
    }
    size_t found = 0;
    for (const auto& entry : fs::recursive_directory_iterator(actual)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name != orv::kUpdateLogFileName &&
            name != orv::kPreviousUpdateLogFileName)
            ++found;
    }
    return found == files;
}

// One entry of a patcher written here rather than by mkpatch.
struct DirectEntry {
    orv::PatchEntry entry{};
    Bytes payload;
};

DirectEntry VersionFileEntry(const std::string& version) {
    DirectEntry direct;
    direct.entry.method = orv::Replace;
    orv::SetFieldText(direct.entry.name, orv::kVersionFile);
    direct.entry.newMd5 = orv::BytesDigest(Text(version));
    if (!orv::MakeDelta({}, Text(version), direct.payload)) Fail("cannot make the version file's delta");
    return direct;
}

// Written under another name and renamed, so that an interrupted run leaves no half file that a
// later run would take for made.
void WriteKept(const std::string& path, const Bytes& bytes) {
    const std::string partial = path + ".partial";
    fs::create_directories(fs::path(path).parent_path());
    if (!orv::WriteHostFile(partial, bytes)) Fail("cannot write " + partial);
    fs::rename(partial, path);
}

// The header, the entry table and the payloads: the package as mkpatch writes it behind the stub.
void WritePackage(const std::string& path, std::vector<DirectEntry>& entries) {
    std::vector<orv::PatchEntry> table;
    for (DirectEntry& direct : entries) {
        direct.entry.payloadSize = static_cast<int32_t>(direct.payload.size());
        table.push_back(direct.entry);
    }
    Bytes package = orv::EncodePackageHead(table, static_cast<int32_t>(table.size()));
    for (const DirectEntry& direct : entries)
        package.insert(package.end(), direct.payload.begin(), direct.payload.end());
    WriteKept(path, package);
}

// The package mkpatch's builder makes from the case's two trees: its patcher without the stub.
void BuildPackage(const Case& c) {
    orv::BuildOptions options;
    options.oldDir = c.oldTree;
    options.newDir = c.newTree;
    options.stubPath = g_stub;
    options.outDir = c.dir + "/mkpatch";
    options.jobs = std::max(1u, std::thread::hardware_concurrency());
    orv::BuildResult result;
    std::string error;
    if (!orv::BuildPatcher(options, result, error)) Fail("cannot build the patcher: " + error);
    const Bytes patcher = orv::ReadHostFile(result.patcherPath);
    if (patcher.size() < result.stubSize) Fail("cannot read " + result.patcherPath);
    WriteKept(c.package,
              Bytes(patcher.begin() + static_cast<std::ptrdiff_t>(result.stubSize), patcher.end()));
    fs::remove_all(options.outDir);
}

// The stub of this run, its offset slot filled, and the package behind it. Made anew for every
// run of the benchmark, so that a rebuilt patcher program is what runs.
void AssemblePatcher(const Case& c) {
    Bytes file = orv::ReadHostFile(c.stub);
    std::string error;
    if (file.empty() || !orv::FillPackageOffsetSlot(file, static_cast<int64_t>(file.size()), error))
        Fail("cannot use the stub " + c.stub + ": " + error);
    const Bytes package = orv::ReadHostFile(c.package);
    if (package.empty()) Fail("cannot read " + c.package);
    file.insert(file.end(), package.begin(), package.end());
    WriteKept(c.patcher, file);
    fs::permissions(c.patcher, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// The methods as this program's output calls them (the package's own names are Chinese).
constexpr const char* kMethodNames[orv::kUpdateMethodCount] = {"Same", "Diff",   "Replace",
                                                               "Add",  "Delete", "Dat"};

// What a package holds, by method, for the case's description.
std::string EntryCounts(const std::string& package) {
    const Bytes file = orv::ReadHostFile(package);
    if (file.size() < orv::kPatchHeaderSize) return "?";
    const orv::PatchHeader header = orv::DecodePatchHeader(file.data());
    const size_t tableRoom = (file.size() - orv::kPatchHeaderSize) / orv::kPatchEntrySize;
    if (header.entryCount < 0 || tableRoom < static_cast<size_t>(header.entryCount)) return "?";
    int counts[orv::kUpdateMethodCount] = {};
    for (int32_t i = 0; i < header.entryCount; ++i) {
        const orv::PatchEntry entry =
            orv::DecodePatchEntry(file.data() + orv::kPatchHeaderSize + orv::kPatchEntrySize * i);
        if (entry.method >= 0 && entry.method < orv::kUpdateMethodCount) ++counts[entry.method];
    }
    std::string text;
    for (int m = 0; m < orv::kUpdateMethodCount; ++m)
        if (counts[m] > 0)
            text += (text.empty() ? "" : ", ") + std::to_string(counts[m]) + " " + kMethodNames[m];
    return text;
}

std::unique_ptr<Case> NewCase(const std::string& dataDir, const std::string& name) {
    auto c = std::make_unique<Case>();
    c->name = name;
    c->dir = dataDir + "/whole-run/" + name;
    c->oldTree = c->dir + "/old";
    c->newTree = c->dir + "/new";
    c->client = c->dir + "/client";
    c->package = c->dir + "/package.bin";
    c->stub = g_stub;
    c->patcher = c->dir + "/out/" + kPatcherName;
    c->oursCommand = {c->patcher, "--dir=" + c->client, "--install"};
    c->peers.emplace_back();
    return c;
}

// One Diff entry for a library of a Debian release pair, with Debian's bsdiff patch.
std::unique_ptr<Case> LibraryCase(const std::string& dataDir, const std::string& name,
                                  const std::string& package, const std::string& oldVersion,
                                  const std::string& newVersion, const std::string& member) {
    const std::optional<orv::bench::ReleasePair> pair =
        orv::bench::FetchReleasePair(dataDir, package, oldVersion, newVersion, member);
    if (!pair) Fail("cannot fetch " + package);
    // The same name as the delta writer benchmark's, so that either benchmark makes it for both.
    const std::string patch = dataDir + "/" + name + ".bsdiff.patch";
    if (!orv::bench::MakeBsdiffPatchOnce(pair->oldFile, pair->newFile, patch)) Fail("no patch for " + name);

    std::unique_ptr<Case> c = NewCase(dataDir, name);
    if (!fs::exists(c->package)) {
        fs::remove_all(c->dir);
        WriteClientFrame(c->oldTree, "1.0.1");
        WriteClientFrame(c->newTree, "1.0.2");
        fs::copy_file(pair->oldFile, c->oldTree + "/" + name);
        fs::copy_file(pair->newFile, c->newTree + "/" + name);
        std::vector<DirectEntry> entries(1);
        entries[0].entry.method = orv::Diff;
        orv::SetFieldText(entries[0].entry.name, name);
        entries[0].entry.oldMd5 = orv::BytesDigest(orv::ReadHostFile(pair->oldFile));
        entries[0].entry.newMd5 = orv::BytesDigest(orv::ReadHostFile(pair->newFile));
        entries[0].payload = orv::ReadHostFile(patch);
        entries.push_back(VersionFileEntry("1.0.2"));
        WritePackage(c->package, entries);
    }
    const std::string target = c->client + "/" + name;
    const std::string newFile = pair->newFile;
    Peer& bspatch = c->peer();
    bspatch.name = "bspatch + sync FILE";
    bspatch.wallGoal = 0.8;
    bspatch.peakGoal = 1.0;
    bspatch.output = c->client + "/" + name + ".bspatched";
    bspatch.run = [target, output = bspatch.output, patch] {
        const ChildRun patched = RunChild({"/usr/bin/bspatch", target, output, patch});
        return orv::bench::OneAfterTheOther(patched, RunChild({"/bin/sync", output}));
    };
    bspatch.didItsWork = [output = bspatch.output, newFile] {
        return orv::bench::SameFileContents(output, newFile);
    };
    // HDiffPatch's hpatchz applies the same bsdiff patch, in its default mode (the old file read
    // as a stream through a cache of 8 MB), when it has been built into the data folder.
    if (orv::bench::HpatchzBuilt(dataDir)) {
        Peer hpatchz;
        hpatchz.name = "hpatchz + sync FILE";
        hpatchz.wallGoal = 0.9;
        hpatchz.peakGoal = 2.0;
        hpatchz.output = c->client + "/" + name + ".hpatched";
        hpatchz.run = [program = orv::bench::HpatchzPath(dataDir), target, output = hpatchz.output, patch] {
            const ChildRun patched = RunChild({program, target, patch, output}, ChildOutput::Dropped);
            return orv::bench::OneAfterTheOther(patched, RunChild({"/bin/sync", output}));
        };
        hpatchz.didItsWork = [output = hpatchz.output, newFile] {
            return orv::bench::SameFileContents(output, newFile);
        };
        c->peers.push_back(std::move(hpatchz));
    } else {
        std::fprintf(stderr, "no hpatchz in %s: measured against bspatch alone\n",
                     orv::bench::HpatchzPath(dataDir).c_str());
    }
    c->what = package + " " + oldVersion + " -> " + newVersion + ", " + member + ": old " +
              std::to_string(fs::file_size(pair->oldFile) >> 20) + " MiB, patch " +
              std::to_string(fs::file_size(patch) >> 10) + " KiB";
    return c;
}

std::unique_ptr<Case> ArchiveCase(const std::string& dataDir, int members) {
    std::unique_ptr<Case> c = NewCase(dataDir, "archive-" + std::to_string(members));
    c->name = "archive";
    if (!fs::exists(c->package)) {
        fs::remove_all(c->dir);
        std::fprintf(stderr, "making the %d-member archive and its package (once)...\n", members);
        const orv::bench::ArchivePlan plan = orv::bench::PlanArchive(members, kLargestMember);
        WriteClientFrame(c->oldTree, "1.0.1");
        WriteClientFrame(c->newTree, "1.0.2");
        if (!orv::bench::WriteArchive(c->oldTree + "/data.dat", plan, plan.oldMembers) ||
            !orv::bench::WriteArchive(c->newTree + "/data.dat", plan, plan.newMembers))
            Fail("cannot write the archives");
        BuildPackage(*c);
    }
    const std::string oldArchive = c->client + "/data.dat";
    const std::string newArchive = c->newTree + "/data.dat";
    Peer& md5sum = c->peer();
    md5sum.name = "md5sum OLD NEW";
    md5sum.wallGoal = 1.0;
    md5sum.run = [oldArchive, newArchive] {
        return RunChild({"/bin/md5sum", oldArchive, newArchive}, ChildOutput::Dropped);
    };
    md5sum.didItsWork = [] { return true; };  // md5sum's exit status is checked as it ends
    c->what = std::to_string(members) + " members, old archive " +
              std::to_string(fs::file_size(c->oldTree + "/data.dat") >> 20) + " MiB, new " +
              std::to_string(fs::file_size(newArchive) >> 20) + " MiB; package " +
              std::to_string(fs::file_size(c->package) >> 20) + " MiB by mkpatch: " + EntryCounts(c->package);
    return c;
}

std::unique_ptr<Case> SmallFilesCase(const std::string& dataDir) {
    std::unique_ptr<Case> c = NewCase(dataDir, "small-files");
    if (!fs::exists(c->package)) {
        fs::remove_all(c->dir);
        // Real bytes: each file, old and new, is 4 KiB from another place among the machine's
        // libraries, so that the new content has nothing to do with the old.
        const Bytes pool = orv::bench::SystemLibraryBytes(kPoolBytes);
        std::mt19937 random(2000);
        const auto piece = [&] {
            const size_t start = random() % (pool.size() - kSmallFileSize);
            return Bytes(pool.begin() + static_cast<std::ptrdiff_t>(start),
                         pool.begin() + static_cast<std::ptrdiff_t>(start + kSmallFileSize));
        };
        for (int i = 0; i < kSmallFiles; ++i) {
            const std::string relative =
                "res/folder" + std::to_string(i % kSmallFolders) + "/file" + std::to_string(i) + ".bin";
            WriteTreeFile(c->oldTree, relative, piece());
            WriteTreeFile(c->newTree, relative, piece());
        }
        WriteClientFrame(c->oldTree, "1.0.1");
        WriteClientFrame(c->newTree, "1.0.2");
        BuildPackage(*c);
    }
    const std::string copy = c->dir + "/copy";
    const std::string newTree = c->newTree;
    Peer& cp = c->peer();
    cp.name = "cp -a NEW DIR + sync -f DIR";
    cp.wallGoal = 3.0;
    cp.output = copy;
    cp.run = [newTree, copy] {
        const ChildRun copied = RunChild({"/bin/cp", "-a", newTree, copy});
        return orv::bench::OneAfterTheOther(copied, RunChild({"/bin/sync", "-f", copy}));
    };
    cp.didItsWork = [newTree, copy] { return SameTree(newTree, copy); };
    c->what = std::to_string(kSmallFiles) + " files of " + std::to_string(kSmallFileSize) + " bytes in " +
              std::to_string(kSmallFolders) + " folders; package by mkpatch: " + EntryCounts(c->package);
    return c;
}

// The small-files update beside another program's unwritten data, against itself without it.
std::unique_ptr<Case> SmallFilesDirtyCase(const std::string& dataDir) {
    std::unique_ptr<Case> c = SmallFilesCase(dataDir);
    c->name = "small-files-dirty";
    Peer& clean = c->peer();
    clean.name = "the same update without the other data";
    clean.wallGoal = 1.2;
    const std::string otherData = c->dir + "/other-program.bin";
    clean.output = otherData;  // removed, and the file system flushed, before every run
    c->prepareOurs = [otherData] {
        const Bytes block(1 << 20, 0x5A);
        std::FILE* out = std::fopen(otherData.c_str(), "wb");
        if (out == nullptr) Fail("cannot write " + otherData);
        for (int megabytes = 0; megabytes < 1024; ++megabytes)
            if (std::fwrite(block.data(), 1, block.size(), out) != block.size())
                Fail("cannot write " + otherData);
        std::fclose(out);  // not flushed: that is the other program's business
    };
    const std::string patcher = c->patcher;
    const std::string client = c->client;
    clean.run = [patcher, client] {
        return RunChild({patcher, "--dir=" + client, "--install"}, ChildOutput::Dropped);
    };
    const std::string newTree = c->newTree;
    clean.didItsWork = [newTree, client] { return SameTree(newTree, client); };
    c->what += "; 1 GiB of another program's data left unwritten before each run of ours";
    return c;
}

// The same update by the Windows program under Wine. Its peer: Wine's xcopy of the new tree and a
// flush of it (againstCopy), or the POSIX build on the same package.
std::unique_ptr<Case> WindowsCase(std::unique_ptr<Case> posix, bool againstCopy) {
    auto c = std::make_unique<Case>(*posix);
    c->name = "windows-" + posix->name;
    c->stub = g_windowsStub;
    c->patcher = c->dir + "/out-windows/Orvanta_1.0.1_1.0.2.exe";
    c->oursCommand = {kWine, c->patcher, "--dir=" + WinePath(c->client), "--install"};
    const std::string newTree = c->newTree;
    const std::string client = c->client;
    c->peers.resize(1);  // the POSIX case's other peers are not the Windows case's
    Peer& peer = c->peer();
    peer = Peer{};
    if (againstCopy) {
        const std::string copy = c->dir + "/copy";
        peer.name = "wine xcopy /E /I NEW DIR + sync -f DIR";
        peer.wallGoal = 2.0;
        peer.output = copy;
        peer.run = [newTree, copy] {
            const ChildRun copied = RunChild(
                {kWine, "xcopy", "/E", "/I", "/Q", WinePath(newTree), WinePath(copy)}, ChildOutput::Dropped);
            return orv::bench::OneAfterTheOther(copied, RunChild({"/bin/sync", "-f", copy}));
        };
        peer.didItsWork = [newTree, copy] { return SameTree(newTree, copy); };
    } else {
        AssemblePatcher(*posix);  // its own patcher, measured beside
        const std::vector<std::string> posixRun = posix->oursCommand;
        peer.name = "the POSIX build";
        peer.wallGoal = 1.3;
        peer.run = [posixRun] { return RunChild(posixRun, ChildOutput::Dropped); };
        peer.didItsWork = [newTree, client] { return SameTree(newTree, client); };
    }
    return c;
}

// A fresh copy of the old client, on the disk and in the page cache; the peer's last output gone.
void PrepareClient(const Case& c) {
    fs::remove_all(c.client);
    for (const Peer& peer : c.peers)
        if (!peer.output.empty()) fs::remove_all(peer.output);
    fs::copy(c.oldTree, c.client, fs::copy_options::recursive);
    FlushFileSystem(c.dir);
}

void Record(benchmark::State& state, std::vector<ChildRun>& runs, const ChildRun& run) {
    state.SetIterationTime(run.seconds);
    runs.push_back(run);
    state.counters["cpu_s"] = run.cpuSeconds;
    state.counters["peak_MB"] = static_cast<double>(run.peakKilobytes) / 1024.0;
}

void MeasureOurs(benchmark::State& state, Case& c) {
    for (auto _ : state) {
        PrepareClient(c);  // untimed: only the child's own time counts
        if (c.prepareOurs) c.prepareOurs();
        Record(state, c.ours, RunChild(c.oursCommand, ChildOutput::Dropped));
    }
    if (!SameTree(c.newTree, c.client)) state.SkipWithError("the client does not equal the new tree");
}

void MeasurePeer(benchmark::State& state, Case& c, Peer& peer) {
    for (auto _ : state) {
        PrepareClient(c);  // untimed: only the child's own time counts
        Record(state, peer.runs, peer.run());
    }
    if (!peer.didItsWork()) state.SkipWithError("the peer's result is wrong");
}

double LoadAverage() {
    double load = -1;
    if (std::FILE* in = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(in, "%lf", &load) != 1) load = -1;
        std::fclose(in);
    }
    return load;
}

std::string Spread(const std::vector<ChildRun>& runs) {
    const auto [low, high] = std::minmax_element(
        runs.begin(), runs.end(), [](const ChildRun& a, const ChildRun& b) { return a.seconds < b.seconds; });
    char text[64];
    std::snprintf(text, sizeof text, "%.3f-%.3f", low->seconds, high->seconds);
    return text;
}

void PrintSummary(const Case& c) {
    if (c.ours.empty()) return;
    const ChildRun ours = orv::bench::Median(c.ours);
    std::printf("\n%s: %s\n", c.name.c_str(), c.what.c_str());
    std::printf("  %-30s %8s %13s %8s %9s\n", "median of runs", "wall s", "wall range", "cpu s", "peak MB");
    std::printf("  %-30s %8.3f %13s %8.3f %9.1f\n", "patcher --install", ours.seconds, Spread(c.ours).c_str(),
                ours.cpuSeconds, ours.peakKilobytes / 1024.0);
    for (const Peer& p : c.peers) {
        if (p.runs.empty()) continue;
        const ChildRun peer = orv::bench::Median(p.runs);
        std::printf("  %-30s %8.3f %13s %8.3f %9.1f\n", p.name.c_str(), peer.seconds, Spread(p.runs).c_str(),
                    peer.cpuSeconds, peer.peakKilobytes / 1024.0);
    }
    for (const Peer& p : c.peers) {
        if (p.runs.empty()) continue;
        const ChildRun peer = orv::bench::Median(p.runs);
        const double wallRatio = ours.seconds / peer.seconds;
        const double peakRatio =
            static_cast<double>(ours.peakKilobytes) / static_cast<double>(peer.peakKilobytes);
        std::printf("  ours / %-23s %8.2f %13s %8.2f %9.2f\n", p.name.c_str(), wallRatio, "",
                    ours.cpuSeconds / peer.cpuSeconds, peakRatio);
        // Each round's run against the peer's beside it: steadier than the medians on a busy machine.
        std::vector<double> roundRatios;
        for (size_t i = 0; i < std::min(c.ours.size(), p.runs.size()); ++i)
            roundRatios.push_back(c.ours[i].seconds / p.runs[i].seconds);
        std::sort(roundRatios.begin(), roundRatios.end());
        std::printf("    wall ratio of each round with it, median %.2f (%.2f-%.2f)\n",
                    roundRatios[roundRatios.size() / 2], roundRatios.front(), roundRatios.back());
        const bool met = wallRatio <= p.wallGoal && (p.peakGoal == 0 || peakRatio <= p.peakGoal);
        char peakText[64] = "";
        if (p.peakGoal > 0)
            std::snprintf(peakText, sizeof peakText, ", peak memory at most %.1fx", p.peakGoal);
        std::printf("    goal against %s: wall at most %.1fx%s: %s\n", p.name.c_str(), p.wallGoal, peakText,
                    met ? "met" : "not met");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> code = orv::bench::RunMeasureMode(argc, argv)) return *code;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--stub") == 0 && i + 1 < argc)
            g_stub = fs::absolute(argv[++i]).string();
        else if (std::strcmp(argv[i], "--windows-stub") == 0 && i + 1 < argc)
            g_windowsStub = fs::absolute(argv[++i]).string();
        else
            rest.push_back(argv[i]);
    }
    if (g_stub.empty()) g_stub = DefaultStub();
    if (g_windowsStub.empty())
        g_windowsStub = (CheckoutFolder() / "build-win" / "bin" / "patcher.exe").string();
    orv::bench::BenchArguments arguments =
        orv::bench::ParseBenchArguments(static_cast<int>(rest.size()), rest.data());
    const std::string& dataDir = arguments.dataDir;
    fs::create_directories(dataDir);

    if (arguments.Wants("libjvm.so"))
        g_cases.push_back(LibraryCase(dataDir, "libjvm.so", "openjdk-17-jre-headless", "17.0.19+10-1~deb12u2",
                                      "17.0.21.1+2-1~deb12u1",
                                      "usr/lib/jvm/java-17-openjdk-amd64/lib/server/libjvm.so"));
    if (arguments.Wants("libmergedlo.so"))
        g_cases.push_back(LibraryCase(dataDir, "libmergedlo.so", "libreoffice-core", "4:7.4.7-1+deb12u13",
                                      "4:7.4.7-1+deb12u14", "usr/lib/libreoffice/program/libmergedlo.so"));
    if (arguments.Wants("archive"))
        g_cases.push_back(ArchiveCase(dataDir, arguments.members > 0 ? arguments.members : kDefaultMembers));
    if (arguments.Wants("small-files")) g_cases.push_back(SmallFilesCase(dataDir));
    if (arguments.Wants("small-files-dirty")) g_cases.push_back(SmallFilesDirtyCase(dataDir));
    const bool anyWindows = arguments.Wants("windows-small-files") || arguments.Wants("windows-libjvm.so") ||
                            arguments.Wants("windows-archive");
    if (anyWindows) StartWineSession();
    if (arguments.Wants("windows-small-files")) g_cases.push_back(WindowsCase(SmallFilesCase(dataDir), true));
    if (arguments.Wants("windows-libjvm.so"))
        g_cases.push_back(WindowsCase(
            LibraryCase(dataDir, "libjvm.so", "openjdk-17-jre-headless", "17.0.19+10-1~deb12u2",
                        "17.0.21.1+2-1~deb12u1", "usr/lib/jvm/java-17-openjdk-amd64/lib/server/libjvm.so"),
            false));
    if (arguments.Wants("windows-archive"))
        g_cases.push_back(WindowsCase(
            ArchiveCase(dataDir, arguments.members > 0 ? arguments.members : kDefaultMembers), false));
    if (g_cases.empty())
        Fail(
            "no such case: the cases are libjvm.so, libmergedlo.so, archive, small-files, small-files-dirty, "
            "windows-small-files, windows-libjvm.so, windows-archive");

    std::vector<orv::bench::NamedMeasurement> measurements;
    for (const std::unique_ptr<Case>& c : g_cases) {
        AssemblePatcher(*c);
        c->oursLabel = c->name + "/patcher";
        Case* one = c.get();
        measurements.push_back(
            {c->oursLabel.c_str(), [one](benchmark::State& state) { MeasureOurs(state, *one); }});
        for (Peer& peer : c->peers) {
            peer.label = c->name + "/" + peer.name;
            Peer* other = &peer;
            measurements.push_back({peer.label.c_str(), [one, other](benchmark::State& state) {
                                        MeasurePeer(state, *one, *other);
                                    }});
        }
    }
    const double loadBefore = LoadAverage();
    orv::bench::RunAlternating(measurements, arguments.rounds > 0 ? arguments.rounds : kDefaultRounds,
                               arguments);
    const double loadAfter = LoadAverage();

    std::printf("\nmachine: %s, %u cores; load average (1 minute) %.2f before the runs, %.2f after\n",
                orv::bench::ProcessorName().c_str(), std::thread::hardware_concurrency(), loadBefore,
                loadAfter);
    for (const std::unique_ptr<Case>& c : g_cases) {
        PrintSummary(*c);
        fs::remove_all(c->client);
        for (const Peer& peer : c->peers)
            if (!peer.output.empty()) fs::remove_all(peer.output);
    }
    if (anyWindows) orv::bench::RunProgram(".", {kWineServer, "-k"});
    return 0;
}
