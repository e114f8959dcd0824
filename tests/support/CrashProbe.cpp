// Installs the crash handler and faults on demand:
//   crash_probe main      fault on the main thread
//   crash_probe thread    fault on a second thread
//   crash_probe terminate-thread  an exception leaves the work of a thread the program started
//   crash_probe thread-overflow   overflow the stack of a thread the program started
//   crash_probe replace   try to replace the handler first, print what the attempts reported
//   crash_probe gone-own-folder  fault after the folder that holds the probe is removed
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/CrashDump.h"
#include "platform/CrashHandlerStack.h"
#include "tests/support/CrashProbeWork.h"

using orv::test::Recurse;
using orv::test::RunOnProgramThread;

extern "C" __attribute__((noinline)) void CrashOnPurpose(volatile int* target) {
    *target = 42;
}

void OtherHandler(int) {}

// A text on the heap, which only a dump of all the process's memory holds: a test reads it out
// of the dump with gdb.
extern "C" {
char* g_heapMarker = nullptr;
}

int main(int argc, char** argv) {
    orv::InstallCrashHandler();
    g_heapMarker = strdup("orvanta heap marker");
    const std::string mode = argc > 1 ? argv[1] : "main";
    if (mode == "thread") {
        std::thread([] { CrashOnPurpose(nullptr); }).join();
    } else if (mode == "terminate-thread") {
        RunOnProgramThread([] { throw std::runtime_error("nobody catches this"); });
    } else if (mode == "thread-overflow") {
        RunOnProgramThread([] { return Recurse(0); });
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
    } else if (mode == "gone-own-folder") {
        // The program goes on running from its mapped image once its file is gone.
        char self[4096];
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        if (length <= 0) return 2;
        self[length] = '\0';
        const std::string own(self);
        if (unlink(own.c_str()) != 0 || rmdir(own.substr(0, own.rfind('/')).c_str()) != 0) return 2;
    }
    CrashOnPurpose(nullptr);
    return 1;
}
