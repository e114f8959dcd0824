// Test helper (Windows): starts as the patcher starts (DLLs from the system folder only, then the
// crash handler) and then faults on purpose.
//
//   crash_probe.exe main|thread|overflow|kernelbase|two-threads|in-dump|terminate-thread|
//                   thread-overflow|stalled-dump [stacks]
//
// main: registers an unhandled-exception filter of its own, as a library might, which must
// change nothing, then jumps to the address 0x1a2b3c on the main thread; thread: jumps there on
// a second thread; overflow: overflows the main thread's stack; kernelbase: as main, but registers
// through kernelbase's own routine, as the run-time library and shell DLLs may; two-threads: two
// threads jump there at the same moment; in-dump: makes the system's MiniDumpWriteDump fault
// (its first instruction becomes an invalid one), then jumps there on a second thread, so that
// the dump thread faults inside the handler; terminate-thread: an exception leaves the work of a
// thread started as the patcher starts its threads, which ends in std::terminate;
// thread-overflow: overflows the stack of such a thread; stalled-dump: MiniDumpWriteDump never
// returns (as when it waits for a lock that is never let go), the faulting thread waits two
// seconds for it instead of 200, and the fault is on a second thread. Before it faults it prints
// the id of each thread
// that will fault. It never ends by itself: status 2 for a bad argument, 3 when the filter
// registration reported a filter that was set before, 77 when that filter ran.
//
// With "stacks" the dump holds the threads and their stacks alone instead of all memory: under
// Wine a dump of all memory takes some twenty seconds of processor time, and what the other
// cases check is the same in both.
#include <windows.h>
// after windows.h, which it needs
#include <dbghelp.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "app/CrashDump.h"
#include "platform/CrashHandlerStack.h"
#include "tests/support/CrashProbeWork.h"

using orv::test::Recurse;
using orv::test::RunOnProgramThread;

namespace {

void AnnounceFaultingThread() {
    std::printf("faulting thread %lu\n", GetCurrentThreadId());
    std::fflush(stdout);
}

void JumpToNowhere() {
    AnnounceFaultingThread();
    const auto nowhere = reinterpret_cast<void (*)()>(static_cast<uintptr_t>(0x1a2b3c));
    nowhere();
}

// A library's own filter, which the guard must keep out.
LONG WINAPI OtherFilter(EXCEPTION_POINTERS*) {
    ExitProcess(77);
}

using FilterRegistration = LPTOP_LEVEL_EXCEPTION_FILTER(WINAPI*)(LPTOP_LEVEL_EXCEPTION_FILTER);

// SetUnhandledExceptionFilter as kernelbase exports it; null when kernelbase has none.
FilterRegistration KernelbaseRegistration() {
    const HMODULE kernelbase = GetModuleHandleW(L"kernelbase.dll");
    if (kernelbase == nullptr) return nullptr;
    return reinterpret_cast<FilterRegistration>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernelbase, "SetUnhandledExceptionFilter")));
}

// Two threads released together by one event, each faulting at once.
void FaultOnTwoThreadsAtOnce() {
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto waitThenFault = [go] {
        WaitForSingleObject(go, INFINITE);
        JumpToNowhere();
    };
    std::thread first(waitThenFault);
    std::thread second(waitThenFault);
    Sleep(100);  // both are waiting
    SetEvent(go);
    first.join();
    second.join();
}

// The minidump service's routine as the handler loaded it; null when it is not loaded.
void* LoadedMinidumpWriter() {
    const HMODULE dbghelp = GetModuleHandleW(L"dbghelp.dll");
    if (dbghelp == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump"));
}

// Writes code over the start of a loaded routine.
bool OverwriteCode(void* routine, const unsigned char* code, size_t size) {
    DWORD previous = 0;
    if (!VirtualProtect(routine, size, PAGE_EXECUTE_READWRITE, &previous)) return false;
    std::memcpy(routine, code, size);
    VirtualProtect(routine, size, previous, &previous);
    FlushInstructionCache(GetCurrentProcess(), routine, size);
    return true;
}

// The minidump service, already loaded by the handler, faults with an invalid instruction (ud2)
// the moment it is called.
bool BreakMinidumpWriter() {
    void* writer = LoadedMinidumpWriter();
    if (writer == nullptr) return false;
    const unsigned char invalidInstruction[] = {0x0F, 0x0B};
    return OverwriteCode(writer, invalidInstruction, sizeof invalidInstruction);
}

// The minidump service's routine as it stands in the loaded DLL is made to jump into stand-in.
bool RedirectMinidumpWriter(const void* standIn) {
    void* writer = LoadedMinidumpWriter();
    if (writer == nullptr) return false;
    // jmp [rip+0], followed by the absolute address
    unsigned char jump[14] = {0xFF, 0x25, 0, 0, 0, 0};
    const auto target = reinterpret_cast<uintptr_t>(standIn);
    std::memcpy(jump + 6, &target, sizeof target);
    return OverwriteCode(writer, jump, sizeof jump);
}

BOOL WINAPI NeverFinishedDump(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                              PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION) {
    Sleep(INFINITE);
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    // Set before installation, as start-up sets it.
    if (argc == 3 && std::strcmp(argv[2], "stacks") == 0)
        orv::DumpType = static_cast<orv::DumpKind>(MiniDumpNormal);
    if (argc >= 2 && std::strcmp(argv[1], "stalled-dump") == 0) orv::WaitForDumpMs = 2000;
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    orv::InstallCrashHandler();
    if (argc != 2 && argc != 3) return 2;
    const char* mode = argv[1];
    if (std::strcmp(mode, "main") == 0) {
        if (SetUnhandledExceptionFilter(OtherFilter) != nullptr) return 3;
        JumpToNowhere();
    } else if (std::strcmp(mode, "thread") == 0) {
        std::thread(JumpToNowhere).join();
    } else if (std::strcmp(mode, "kernelbase") == 0) {
        const FilterRegistration registration = KernelbaseRegistration();
        if (registration == nullptr) return 2;
        if (registration(OtherFilter) != nullptr) return 3;
        JumpToNowhere();
    } else if (std::strcmp(mode, "two-threads") == 0) {
        FaultOnTwoThreadsAtOnce();
    } else if (std::strcmp(mode, "in-dump") == 0) {
        if (!BreakMinidumpWriter()) return 2;
        std::thread(JumpToNowhere).join();
    } else if (std::strcmp(mode, "terminate-thread") == 0) {
        RunOnProgramThread([] {
            AnnounceFaultingThread();
            throw std::runtime_error("nobody catches this");
        });
    } else if (std::strcmp(mode, "thread-overflow") == 0) {
        RunOnProgramThread([] {
            AnnounceFaultingThread();
            return Recurse(0);
        });
    } else if (std::strcmp(mode, "stalled-dump") == 0) {
        if (!RedirectMinidumpWriter(reinterpret_cast<const void*>(&NeverFinishedDump))) return 2;
        std::thread(JumpToNowhere).join();
    } else if (std::strcmp(mode, "overflow") == 0) {
        std::printf("faulting thread %lu\n", GetCurrentThreadId());
        std::fflush(stdout);
        return Recurse(0);
    }
    return 2;
}
