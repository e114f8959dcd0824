// mkpatch: makes a patcher that takes an Orvanta client from one version to the next.
//
//   mkpatch --old OLD_DIR --new NEW_DIR [--from V] [--to V] [--stub FILE] [-o OUT_DIR]
//           [--jobs N] [--same] [--expand-data] [--expand-obj] [--verify] [--summary FILE]
//   mkpatch --help | -h | --version
//
// Writes OUT_DIR/Orvanta_<from>_<to>.run (.exe for a Windows stub) and, on standard error, a
// table of what the patcher changes. --verify applies the new patcher to a copy of the old tree
// and compares the result with what it is meant to produce; --summary writes a JSON account of
// every entry for release scripts.

#include "tools/MkPatch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ConsoleText.h"
#include "tools/HostFiles.h"
#include "tools/PackageBuilder.h"
#include "tools/PatchSummary.h"
#include "tools/PatchVerifier.h"
#include "tools/ToolHost.h"

namespace {

namespace fs = std::filesystem;

constexpr const char kUsage[] =
    "usage: mkpatch --old OLD_DIR --new NEW_DIR [--from V] [--to V] [--stub FILE] [-o OUT_DIR]\n"
    "               [--jobs N] [--same] [--expand-data] [--expand-obj] [--verify] [--summary FILE]\n";

// What --help shows: the usage, then a line for each option.
constexpr const char kOptions[] =
    "Makes a patcher that takes an Orvanta client from one version to the next.\n"
    "\n"
    "  --old OLD_DIR    the client as players have it now\n"
    "  --new NEW_DIR    the client as the patch leaves it\n"
    "  --from V         the from version; must match OLD_DIR's version file\n"
    "  --to V           the to version; must match NEW_DIR's version file\n"
    "  --stub FILE      the patcher stub (default: the patcher beside mkpatch)\n"
    "  -o OUT_DIR       where Orvanta_<from>_<to>.run or .exe goes (default: .)\n"
    "  --jobs N         threads that diff files (default: all cores)\n"
    "  --same           list the unchanged files too\n"
    "  --expand-data    unpack data.dat's members after the update\n"
    "  --expand-obj     unpack obj.dat's members after the update\n"
    "  --verify         apply the patcher to a copy of OLD_DIR, compare with NEW_DIR\n"
    "  --summary FILE   write a JSON account of every entry to FILE\n"
    "  -h, --help       show this and exit\n"
    "  --version        show mkpatch's version and exit\n"
    "\n"
    "Exit status: 0 made (and verified), 1 not made or not verified, 2 a usage error.\n";

// A usage error: what is wrong and the usage, on standard error, and status 2, which no failed
// build gives.
int Usage(const char* message) {
    orv::WriteConsoleText(stderr, std::string("mkpatch: ") + message + "\n");
    orv::WriteConsoleText(stderr, kUsage);
    return 2;
}

void PrintLines(const std::vector<std::string>& lines, const char* heading) {
    if (lines.empty()) return;
    orv::WriteConsoleText(stderr, std::string("mkpatch: verify: ") + heading + "\n");
    for (const std::string& line : lines)
        orv::WriteConsoleText(stderr, "  " + line + "\n");
}

// Applies the patcher to a copy of the old tree and says what came out.
bool Verify(const orv::BuildOptions& options, const std::string& patcher) {
    orv::VerifyOptions verify;
    verify.patcherPath = orv::HostPathText(fs::absolute(orv::HostFsPath(patcher)));
    verify.oldDir = options.oldDir;
    verify.newDir = options.newDir;
    verify.expandData = options.expandData;
    verify.expandObj = options.expandObj;
    orv::VerifyReport report;
    std::string error;
    if (!orv::VerifyPatcher(verify, report, error)) {
        orv::WriteConsoleText(stderr, "mkpatch: verify: " + error + "\n");
        return false;
    }
    if (report.patcherStatus != 0) {
        orv::WriteConsoleText(stderr, "mkpatch: verify: the patcher ended with status " +
                                          std::to_string(report.patcherStatus) + " on a copy of " +
                                          options.oldDir + "; it said:\n");
        for (size_t start = 0; start < report.patcherOutput.size();) {
            const size_t end = std::min(report.patcherOutput.find('\n', start), report.patcherOutput.size());
            orv::WriteConsoleText(stderr, "  | " + report.patcherOutput.substr(start, end - start) + "\n");
            start = end + 1;
        }
        return false;
    }
    PrintLines(report.fileDifferences, "the patched copy is not what the patcher should make:");
    PrintLines(report.leftOverFolders, "left-over empty folders (a patch cannot remove folders):");
    PrintLines(report.missingEmptyFolders,
               "empty folders of the new tree not made (a patch cannot make an empty folder):");
    if (!report.Verified()) return false;
    const bool folders = !report.leftOverFolders.empty() || !report.missingEmptyFolders.empty();
    orv::WriteConsoleText(stdout, "verified: the patcher turns " + options.oldDir + " into " +
                                      options.newDir + (folders ? ", but for the empty folders above" : "") +
                                      "\n");
    return true;
}

// What the command line asks for: a build, with these options.
struct Command {
    orv::BuildOptions options;
    bool verify = false;
    std::string summaryPath;
};

// Reads the arguments into command; an exit status when the run ends here (help, version, a
// usage error), nothing when the build is to run.
std::optional<int> ParseArguments(const std::vector<std::string>& args, Command& command) {
    orv::BuildOptions& options = command.options;
    options.jobs = std::max(1u, std::thread::hardware_concurrency());
    options.stubPath = orv::DefaultStubPath();
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](std::string& target) {
            if (i + 1 >= args.size()) return false;
            target = args[++i];
            return true;
        };
        std::string text;
        if (arg == "--help" || arg == "-h") {
            orv::WriteConsoleText(stdout, std::string(kUsage) + "\n" + kOptions);
            return 0;
        } else if (arg == "--version") {
            orv::WriteConsoleText(stdout, std::string("mkpatch ") + ORVANTA_VERSION + "\n");
            return 0;
        } else if (arg == "--old") {
            if (!value(options.oldDir)) return Usage("--old needs a directory");
        } else if (arg == "--new") {
            if (!value(options.newDir)) return Usage("--new needs a directory");
        } else if (arg == "--from") {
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
            command.verify = true;
        } else if (arg == "--summary") {
            if (!value(command.summaryPath)) return Usage("--summary needs a file");
        } else {
            return Usage(("unknown argument " + arg).c_str());
        }
    }
    if (options.oldDir.empty() || options.newDir.empty()) return Usage("--old and --new are needed");
    return std::nullopt;
}

// Builds the patcher, writes the summary and verifies the patcher as asked; the exit status.
int Build(const Command& command) {
    orv::BuildResult result;
    std::string error;
    if (!orv::BuildPatcher(command.options, result, error)) {
        orv::WriteConsoleText(stderr, "mkpatch: " + error + "\n");
        return 1;
    }
    orv::WriteConsoleText(stderr, orv::ChangeTable(result));
    orv::WriteConsoleText(stdout,
                          result.patcherPath + ": " + std::to_string(result.entryCount) + " entries\n");
    if (!command.summaryPath.empty()) {
        const std::string json = orv::PatchSummaryJson(result);
        if (!orv::WriteHostFile(command.summaryPath, std::vector<uint8_t>(json.begin(), json.end()))) {
            orv::WriteConsoleText(stderr, "mkpatch: cannot write the summary " + command.summaryPath + "\n");
            return 1;
        }
    }
    if (command.verify && orv::HostFsPath(result.patcherPath).extension() != orv::HostPatcherExtension()) {
        orv::WriteConsoleText(
            stderr, std::string("mkpatch: --verify runs only patchers of the system mkpatch runs on (") +
                        orv::HostPatcherExtension() + "); run this one on its own system\n");
        return 1;
    }
    if (command.verify && !Verify(command.options, result.patcherPath)) return 1;
    return 0;
}

}  // namespace

namespace orv {

int RunMkPatch(const std::vector<std::string>& args) {
    Command command;
    if (const std::optional<int> ended = ParseArguments(args, command)) return *ended;
    return Build(command);
}

}  // namespace orv
