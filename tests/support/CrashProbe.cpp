// Installs the crash handler and faults on demand:
//   crash_probe main      fault on the main thread
//   crash_probe thread    fault on a second thread
//   crash_probe replace   try to replace the handler first, print what the attempts reported
//   crash_probe gone-cwd  fault in a working directory that no longer exists
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "app/CrashDump.h"

extern "C" __attribute__((noinline)) void CrashOnPurpose(volatile int* target) {
    *target = 42;
}

void OtherHandler(int) {}

int main(int argc, char** argv) {
    orv::InstallCrashHandler();
    const std::string mode = argc > 1 ? argv[1] : "main";
    if (mode == "thread") {
        std::thread([] { CrashOnPurpose(nullptr); }).join();
    } else if (mode == "replace") {
        struct sigaction other {};
        struct sigaction previous {};
        other.sa_handler = OtherHandler;
        const int rc = sigaction(SIGSEGV, &other, &previous);
        const bool signalReportsDefault = signal(SIGSEGV, OtherHandler) == SIG_DFL;
        std::printf("sigaction %d previous %s signal %s\n", rc,
                    previous.sa_handler == SIG_DFL ? "default" : "set",
                    signalReportsDefault ? "default" : "set");
        std::fflush(stdout);
    } else if (mode == "gone-cwd") {
        char dir[] = "/tmp/crash-probe-XXXXXX";
        if (mkdtemp(dir) == nullptr || chdir(dir) != 0 || rmdir(dir) != 0) return 2;
    }
    CrashOnPurpose(nullptr);
    return 1;
}
