/*
 * Runs a child with standard output and standard error joined in one pipe. The parent reads until
 * the pipe ends and only then waits for the child's status. With a deadline, the read loop wakes
 * at least every 20 ms to check the clock until the child is killed.
 */
#include "tests/support/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace orv::test {

int ProgramRun::ExitCode() const {
    // A run killed by SIGKILL, signal 9, gives 128 + 9 = 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ProgramRun RunProgram(const std::vector<std::string>& argv, const std::string& workDir,
                      std::optional<std::chrono::milliseconds> killAfter) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        // Exit code 126 tells that the folder could not be entered, 127 that the program could not
        // be started.
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
        execv(args[0], args.data());
        _exit(127);
    }
    // The parent's copy of the write end must go, or read would never see the end of the output.
    close(out[1]);
    // The output is read while the program runs (a full pipe would stop it); one still running at
    // the deadline is killed.
    const auto deadline = std::chrono::steady_clock::now() + killAfter.value_or(std::chrono::milliseconds(0));
    // Without a deadline the run counts as already killed, so poll waits without limit and no
    // signal is sent.
    bool killed = !killAfter;
    ProgramRun run;
    char buffer[4096];
    for (;;) {
        pollfd readable{out[0], POLLIN, 0};
        if (poll(&readable, 1, killed ? -1 : 20) > 0) {
            const ssize_t got = read(out[0], buffer, sizeof buffer);
            if (got <= 0) break;
            run.output.append(buffer, static_cast<size_t>(got));
        }
        if (!killed && std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            killed = true;
        }
    }
    close(out[0]);
    waitpid(pid, &run.status, 0);
    return run;
}

}  // namespace orv::test
