// Test helper (Windows): starts as the patcher starts (DLLs from the system folder only, then the
// crash handler) and then faults on purpose.
//
//   crash_probe.exe main|thread|overflow [stacks]
//
// main: registers an unhandled-exception filter of its own, as a library might, which must
// change nothing, then jumps to the address 0x1a2b3c on the main thread; thread: jumps there on
// a second thread; overflow: overflows the main thread's stack. Before it faults it prints the id
// of the thread that will fault. It never ends by itself: status 2 for a bad argument, 3 when the
// filter registration reported a filter that was set before, 77 when that filter ran.
//
// With "stacks" the dump holds the threads and their stacks alone instead of all memory: under
// Wine a dump of all memory takes some twenty seconds of processor time, and what the other
// cases check is the same in both.
#include <windows.h>
// after windows.h, which it needs
#include <dbghelp.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "app/CrashDump.h"

namespace {

void JumpToNowhere() {
    std::printf("faulting thread %lu\n", GetCurrentThreadId());
    std::fflush(stdout);
    const auto nowhere = reinterpret_cast<void (*)()>(static_cast<uintptr_t>(0x1a2b3c));
    nowhere();
}

// Each call takes a page of stack; the volatile depth keeps the compiler from seeing the end.
volatile int g_stopAt = -1;
int Recurse(int depth) {
    volatile char page[4096];
    page[0] = static_cast<char>(depth);
    if (depth == g_stopAt) return page[0];
    return Recurse(depth + 1) + page[0];
}

// A library's own filter, which the guard must keep out.
LONG WINAPI OtherFilter(EXCEPTION_POINTERS*) {
    ExitProcess(77);
}

}  // namespace

int main(int argc, char** argv) {
    // Set before installation, as start-up sets it.
    if (argc == 3 && std::strcmp(argv[2], "stacks") == 0)
        orv::DumpType = static_cast<orv::DumpKind>(MiniDumpNormal);
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    orv::InstallCrashHandler();
    if (argc != 2 && argc != 3) return 2;
    const char* mode = argv[1];
    if (std::strcmp(mode, "main") == 0) {
        if (SetUnhandledExceptionFilter(OtherFilter) != nullptr) return 3;
        JumpToNowhere();
    } else if (std::strcmp(mode, "thread") == 0) {
        std::thread(JumpToNowhere).join();
    } else if (std::strcmp(mode, "overflow") == 0) {
        std::printf("faulting thread %lu\n", GetCurrentThreadId());
        std::fflush(stdout);
        return Recurse(0);
    }
    return 2;
}
