/*
 * Answers the tools' questions about the host through POSIX calls and Linux's /proc. Running a
 * patcher forks: the child redirects its standard streams and becomes the patcher, while the
 * parent waits and turns the wait status into a result.
 */
#include "tools/ToolHost.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace orv {

namespace fs = std::filesystem;

std::string DefaultStubPath() {
    std::error_code failure;
    // The kernel's link to the running program, so the answer depends on neither the working
    // directory nor how mkpatch was called.
    const fs::path self = fs::canonical("/proc/self/exe", failure);
    return failure ? std::string() : (self.parent_path() / "patcher").string();
}

const char* HostPatcherExtension() {
    return ".run";
}

bool ErrorOutputIsTerminal() {
    return isatty(STDERR_FILENO) != 0;
}

bool MakeScratchFolder(std::string& path) {
    std::error_code failure;
    std::string pattern = (fs::temp_directory_path(failure) / "mkpatch-verify-XXXXXX").string();
    // mkdtemp replaces the six X characters within pattern itself and makes the folder for this
    // user alone.
    if (failure || mkdtemp(pattern.data()) == nullptr) return false;
    path = pattern;
    return true;
}

int RunPatcherUnattended(const std::string& patcher, const std::string& clientDir, const std::string& outputFile,
                         std::string& error) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDONLY);
        const int output = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // _exit rather than exit, here and below: the child must not flush output buffers or run
        // exit handlers it copied from the parent.
        if (devNull < 0 || output < 0) _exit(127);
        dup2(devNull, 0);
        dup2(output, 1);
        dup2(output, 2);
        const std::string dir = "--dir=" + clientDir;
        execl(patcher.c_str(), patcher.c_str(), dir.c_str(), "--install", static_cast<char*>(nullptr));
        // Reached only when execl fails, as it does not return otherwise. Descriptor 2 is the
        // output file by now, so the message lands there.
        dprintf(2, "cannot run %s: %s\n", patcher.c_str(), std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        error = "cannot run " + patcher;
        return -1;
    }
    // A patcher killed by a signal has no exit status to give.
    if (!WIFEXITED(status)) {
        error = patcher + " ended by signal " + std::to_string(WTERMSIG(status));
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace orv
