// mkpatch: makes a patcher that takes an Orvanta client from one version to the next.
//
//   mkpatch --old OLD_DIR --new NEW_DIR [--from V] [--to V] [--stub FILE] [-o OUT_DIR]
//           [--jobs N] [--same] [--expand-data] [--expand-obj] [--verify]
//
// Writes OUT_DIR/Orvanta_<from>_<to>.run (.exe for a Windows stub). --verify applies the new
// patcher to a copy of the old tree and compares the result with the new tree.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tools/HostFiles.h"
#include "tools/PackageBuilder.h"

namespace {

namespace fs = std::filesystem;

// Returns 2 so that main can end with "return Usage(...)". Status 2 marks bad arguments, while a
// failed build or verification gives 1.
int Usage(const char* message) {
    std::fprintf(stderr,
                 "mkpatch: %s\n"
                 "usage: mkpatch --old OLD_DIR --new NEW_DIR [--from V] [--to V] [--stub FILE] [-o OUT_DIR]\n"
                 "               [--jobs N] [--same] [--expand-data] [--expand-obj] [--verify]\n",
                 message);
    return 2;
}

// The first difference between two trees (regular files by relative path), or nothing.
std::string FirstDifference(const fs::path& actual, const fs::path& expected) {
    // This pass walks the expected tree, so it finds missing and changed files. A file that only
    // the actual tree has can't turn up until the second pass.
    for (const auto& entry : fs::recursive_directory_iterator(expected)) {
        if (!entry.is_regular_file()) continue;
        const fs::path relative = fs::relative(entry.path(), expected);
        if (!fs::is_regular_file(actual / relative)) return "missing: " + relative.string();
        if (orv::ReadHostFile(actual / relative) != orv::ReadHostFile(entry.path()))
            return "differs: " + relative.string();
    }
    // Names alone are enough here: files in both trees had their contents compared in the first
    // pass.
    for (const auto& entry : fs::recursive_directory_iterator(actual)) {
        if (!entry.is_regular_file()) continue;
        const fs::path relative = fs::relative(entry.path(), actual);
        if (!fs::is_regular_file(expected / relative)) return "not in the new tree: " + relative.string();
    }
    // An empty string means the trees match, which Verify tests with empty().
    return "";
}

// Applies the patcher to a copy of the old tree, unattended, and compares with the new tree.
bool Verify(const std::string& patcher, const std::string& oldDir, const std::string& newDir) {
    // mkdtemp replaces the X's in place, so this must be a writable array. From then on pattern
    // holds the real folder name, which the copy and the final remove_all both use.
    char pattern[] = "/tmp/mkpatch-verify-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return false;
    const fs::path work = fs::path(pattern) / "client";
    fs::copy(oldDir, work, fs::copy_options::recursive);
    // The child becomes the patcher through execl, while the parent waits for it and judges the
    // result by its exit status and the tree it leaves.
    const pid_t pid = fork();
    if (pid == 0) {
        // Standard input reads as end of file and standard output is discarded. Standard error
        // stays connected, so what the patcher writes there still reaches the user.
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, 0);
        dup2(devNull, 1);
        const std::string dir = "--dir=" + work.string();
        execl(patcher.c_str(), patcher.c_str(), dir.c_str(), "--install", static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit, unlike exit, doesn't flush the stdio buffers or
        // run the exit handlers the child inherited from the parent. The parent then reports
        // status 127.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A patcher killed by a signal has no exit status, so it counts as failed and is reported
    // below as -1.
    bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok)
        std::fprintf(stderr, "mkpatch: verify: the patcher ended with status %d\n",
                     WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    // The trees are compared only after a successful run, so a failed patcher gives one message
    // and not a list of consequences.
    const std::string difference = ok ? FirstDifference(work, newDir) : "";
    if (!difference.empty()) {
        std::fprintf(stderr, "mkpatch: verify: the patched tree is not the new tree: %s\n",
                     difference.c_str());
        ok = false;
    }
    fs::remove_all(pattern);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    orv::BuildOptions options;
    // hardware_concurrency may return 0 when the count is unknown, and max raises that to one job.
    options.jobs = std::max(1u, std::thread::hardware_concurrency());
    // The default stub is the file "patcher" beside mkpatch's own executable, whatever the working
    // directory: /opt/tools/mkpatch looks for /opt/tools/patcher. --stub replaces it.
    options.stubPath = (fs::canonical("/proc/self/exe").parent_path() / "patcher").string();
    bool verify = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the option's value and moves i past it. With "--old a --new
        // b", i is 1 at --old and 2 after the call, so the loop goes on at 3 with --new. Returns
        // false when the option is the last argument.
        auto value = [&](std::string& target) {
            if (i + 1 >= argc) return false;
            target = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--old") {
            if (!value(options.oldDir)) return Usage("--old needs a directory");
        } else if (arg == "--new") {
            if (!value(options.newDir)) return Usage("--new needs a directory");
        } else if (arg == "--from") {
            // Read through text because from and to are optionals: they must stay unset when the
            // option is absent, since a given version has to equal the one in the tree.
            if (!value(text)) return Usage("--from needs a version");
            options.from = text;
        } else if (arg == "--to") {
            if (!value(text)) return Usage("--to needs a version");
            options.to = text;
        } else if (arg == "--stub") {
            if (!value(options.stubPath)) return Usage("--stub needs a file");
        } else if (arg == "-o") {
            if (!value(options.outDir)) return Usage("-o needs a directory");
        } else if (arg == "--jobs") {
            // atoi gives 0 for text that doesn't start with a number, so "abc" is refused along
            // with "0" and "-3". The cast below therefore never sees a negative value.
            if (!value(text) || std::atoi(text.c_str()) < 1)
                return Usage("--jobs needs a number of 1 or more");
            options.jobs = static_cast<unsigned>(std::atoi(text.c_str()));
        } else if (arg == "--same") {
            options.listSame = true;
        } else if (arg == "--expand-data") {
            options.expandData = true;
        } else if (arg == "--expand-obj") {
            options.expandObj = true;
        } else if (arg == "--verify") {
            verify = true;
        } else {
            return Usage(("unknown argument " + arg).c_str());
        }
    }
    // Checked after the loop because the options may come in any order.
    if (options.oldDir.empty() || options.newDir.empty()) return Usage("--old and --new are needed");

    orv::BuildResult result;
    std::string error;
    if (!orv::BuildPatcher(options, result, error)) {
        std::fprintf(stderr, "mkpatch: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s: %zu entries\n", result.patcherPath.c_str(), result.entryCount);
    // The extension is known only from the result, so this comes after the build: the patcher is
    // already written and stays in place although the status is 1.
    if (verify && fs::path(result.patcherPath).extension() == ".exe") {
        std::fprintf(stderr,
                     "mkpatch: --verify runs POSIX patchers only; run a Windows patcher under Wine\n");
        return 1;
    }
    if (verify) {
        if (!Verify(fs::absolute(result.patcherPath).string(), options.oldDir, options.newDir)) return 1;
        std::printf("verified: the patcher turns %s into %s\n", options.oldDir.c_str(),
                    options.newDir.c_str());
    }
    return 0;
}
