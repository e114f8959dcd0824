// The crash handler on Windows. CrashFilter is the process's unhandled-exception filter, and the
// system's SetUnhandledExceptionFilter is then patched to do nothing, so that no library loaded
// later can put its own filter in its place: in kernel32 and, where that is other code, in
// kernelbase, which the run-time library and the shell's DLLs may call directly.
//
// A fault may leave its thread without stack to spare (a stack overflow), so the dump is written
// by a thread started when the handler is installed; the filter wakes it and waits for it at most
// 200 seconds, and then ends the process whatever the dump did. One dump is begun, never a
// second: the minidump service is not made for two callers at once, and a dump that is stuck (on
// a lock, or on a slow disk with large file images mapped) would only leave a second one stuck
// beside it, and a run that nobody watches hanging.
//
// dbghelp.dll is not a known DLL: it is loaded at installation, from the system folder only, so
// that nothing is loaded after a fault and never a DLL lying beside the patcher.
//
// After the dump the process ends with the fault's own exception code, so that launchers and
// scripts see the failure. A fault while a fault is being handled (in the dump thread, or in the
// faulting thread's own dump) ends the process at once with the first fault's code: the dump
// service allocates and takes the loader's locks, and a fault there must never leave the
// process waiting for a thread that is gone.
//
// std::terminate (an exception that nobody catches, on any thread) is a fault too: it is dumped
// and ends the process in the same way, never through the run-time's "abnormal program
// termination" box, which would wait for a player and leave no dump.
#include <windows.h>
// after windows.h, which it needs
#include <dbghelp.h>

#include <cstring>
#include <ctime>
#include <exception>
#include <string>

#include "app/CrashDump.h"
#include "platform/CrashHandlerStack.h"
#include "platform/FileSystem.h"
#include "platform/win32/WideText.h"

namespace orv {
namespace {

using MiniDumpWriteDumpFunction = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                                PMINIDUMP_EXCEPTION_INFORMATION,
                                                PMINIDUMP_USER_STREAM_INFORMATION,
                                                PMINIDUMP_CALLBACK_INFORMATION);
using MessageBoxFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);

// "xor eax, eax; ret": a later registration changes nothing and reports that no filter was set
// before. On 32-bit x86 the routine also drops its one argument from the stack.
#if defined(__x86_64__)
constexpr unsigned char kReturnZero[] = {0x33, 0xC0, 0xC3};
#elif defined(__i386__)
constexpr unsigned char kReturnZero[] = {0x33, 0xC0, 0xC2, 0x04, 0x00};
#else
#error "the guard of the unhandled-exception filter is written for x86 only"
#endif

struct CrashState {
    bool installed = false;
    // The id of the first faulting thread, which takes the dump; 0 before any fault. Later faults
    // on other threads wait for the end that this thread brings.
    volatile LONG handlingThreadId = 0;
    volatile LONG firstFaultCode = 0;
    EXCEPTION_POINTERS* exception = nullptr;
    HANDLE wake = nullptr;  // set by the filter once the fault is recorded
    HANDLE dumpThread = nullptr;
    DWORD dumpThreadId = 0;
    MiniDumpWriteDumpFunction writeDump = nullptr;
    // Folder, program name and build tag: in the patcher's own folder, and in the user's
    // temporary folder for when no file can be made there.
    wchar_t namePrefix[MAX_PATH] = {};
    wchar_t temporaryNamePrefix[MAX_PATH] = {};
    wchar_t caption[MAX_PATH] = {};     // the dump directory, which "DUMP DIR" carries as its caption
    // The system's message box, once the window's run has asked for it (EnableDumpDirBox); until
    // then "DUMP DIR" goes to standard error, as on the console.
    MessageBoxFunction showBox = nullptr;
};
CrashState g_state;

// Ends the process at once with the first fault's status. An exception code is never 0 in
// practice; if it were, the status would still say failure.
[[noreturn]] void EndWithFirstFaultStatus() {
    const DWORD code = static_cast<DWORD>(g_state.firstFaultCode);
    TerminateProcess(GetCurrentProcess(), code != 0 ? code : 1);
    ExitProcess(code != 0 ? code : 1);  // only if the process could not be terminated
}

// The dump file's name: the prefix kept at installation, then the faulting address and the
// local time, which are plain ASCII. It is put together in fixed buffers; the file's creation
// and the dump that follow do allocate, and a fault there comes back into the filter.
bool BuildDumpFileName(const wchar_t* prefix, const EXCEPTION_POINTERS* exception,
                       wchar_t (&name)[MAX_PATH]) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::tm local{};
    local.tm_year = now.wYear - 1900;
    local.tm_mon = now.wMonth - 1;
    local.tm_mday = now.wDay;
    local.tm_hour = now.wHour;
    local.tm_min = now.wMinute;
    char suffix[64];
    const auto address = reinterpret_cast<uintptr_t>(exception->ExceptionRecord->ExceptionAddress);
    if (!FormatDumpFileName(suffix, sizeof suffix, "", address, local)) return false;
    const size_t prefixLength = wcslen(prefix);
    const size_t suffixLength = std::strlen(suffix);
    if (prefixLength == 0 || prefixLength + suffixLength >= MAX_PATH)
        return false;  // too long for the system
    std::memcpy(name, prefix, prefixLength * sizeof(wchar_t));
    for (size_t i = 0; i <= suffixLength; ++i)
        name[prefixLength + i] = static_cast<unsigned char>(suffix[i]);
    return true;
}

// Writes the dump and ends the process. Returns 0, after the "DUMP DIR" box, when the dump file
// cannot be created.
DWORD DumpThreadProc(EXCEPTION_POINTERS* exception, DWORD faultingThreadId) {
    wchar_t name[MAX_PATH];
    // Always a new file: one already at the name (a link or a hard link planted there) is never
    // written through. The patcher's own folder first, then the temporary folder.
    HANDLE file = INVALID_HANDLE_VALUE;
    for (const wchar_t* prefix : {g_state.namePrefix, g_state.temporaryNamePrefix}) {
        if (file == INVALID_HANDLE_VALUE && BuildDumpFileName(prefix, exception, name))
            file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) {
        // The faulting thread does not wait for the box beyond its 200 seconds: a run that nobody
        // watches still ends.
        if (g_state.showBox != nullptr) {
            g_state.showBox(nullptr, L"DUMP DIR", g_state.caption, MB_OK);
        } else {
            DWORD written = 0;
            WriteFile(GetStdHandle(STD_ERROR_HANDLE), "DUMP DIR\r\n", 10, &written, nullptr);
        }
        return 0;
    }
    if (g_state.writeDump != nullptr) {
        MINIDUMP_EXCEPTION_INFORMATION information{};
        information.ThreadId = faultingThreadId;
        information.ExceptionPointers = exception;
        information.ClientPointers = FALSE;  // the pointers are this process's own
        g_state.writeDump(GetCurrentProcess(), GetCurrentProcessId(), file,
                          static_cast<MINIDUMP_TYPE>(DumpType), &information, nullptr, nullptr);
    }
    CloseHandle(file);
    EndWithFirstFaultStatus();
}

DWORD WINAPI DumpThreadMain(void*) {
    WaitForSingleObject(g_state.wake, INFINITE);
    return DumpThreadProc(g_state.exception, static_cast<DWORD>(g_state.handlingThreadId));
}

// Runs on the faulting thread, whose stack may be all but used up: it only records the fault,
// wakes the dump thread, waits for it and ends the process.
LONG WINAPI CrashFilter(EXCEPTION_POINTERS* exception) {
    const LONG self = static_cast<LONG>(GetCurrentThreadId());
    // A fault of the dump thread, or of a thread whose own fault is being handled, is a fault
    // inside this handler: its dump would only fault again.
    if (static_cast<DWORD>(self) == g_state.dumpThreadId) EndWithFirstFaultStatus();
    const LONG first = InterlockedCompareExchange(&g_state.handlingThreadId, self, 0);
    if (first == self) EndWithFirstFaultStatus();
    if (first != 0) {
        // Another thread's fault is being dumped; that thread ends the process within its wait.
        // Should it never get there, this one ends it a little later.
        Sleep(WaitForDumpMs + 10000);
        EndWithFirstFaultStatus();
    }
    InterlockedExchange(&g_state.firstFaultCode, static_cast<LONG>(exception->ExceptionRecord->ExceptionCode));
    g_state.exception = exception;
    // Whether the dump thread finished, is still writing, showed "DUMP DIR" or could not be
    // started at all, the process ends here: a dump still being written is cut short.
    if (g_state.dumpThread != nullptr && SetEvent(g_state.wake))
        WaitForSingleObject(g_state.dumpThread, WaitForDumpMs);
    EndWithFirstFaultStatus();
}

// The address the dump's context was taken at.
void* InstructionAddressOf(const CONTEXT& context) {
#if defined(__x86_64__)
    return reinterpret_cast<void*>(context.Rip);
#else
    return reinterpret_cast<void*>(context.Eip);
#endif
}

// The std::terminate handler of every thread: a fault with the status that the system's own
// ending of a program on its request carries, and the context of the thread that got here.
// The filter is called directly rather than through a raised exception, which the run-time's
// exception handling of the frames below would see first.
[[noreturn]] void TerminateWithDump() {
    CONTEXT context{};
    RtlCaptureContext(&context);
    EXCEPTION_RECORD record{};
    record.ExceptionCode = STATUS_FATAL_APP_EXIT;
    record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    record.ExceptionAddress = InstructionAddressOf(context);
    EXCEPTION_POINTERS pointers{&record, &context};
    CrashFilter(&pointers);
    EndWithFirstFaultStatus();  // the filter does not return
}

// Keeps the prefix of the dump file names and the box's caption in the form the system takes,
// so that nothing is converted after a fault.
void RememberNames() {
    std::string path;
    if (!GetOwnExecutablePath(path)) path = "patcher";
    // A prefix that cannot be formed, or is too long for the system, is left empty: no dump goes
    // there, and never to a name relative to the working directory.
    const std::string folder = DumpFolderOf(path);
    std::wstring prefix;
    if (folder.empty() || !Cp936ToWide(DumpNamePrefix(folder, path), prefix)) prefix.clear();
    wchar_t temporary[MAX_PATH + 1] = {};
    std::wstring name;
    const DWORD temporaryLength = GetTempPathW(MAX_PATH + 1, temporary);
    std::wstring temporaryPrefix;
    if (temporaryLength > 0 && temporaryLength <= MAX_PATH && Cp936ToWide(DumpNamePrefix("", path), name))
        temporaryPrefix = temporary + name;
    std::wstring caption;
    Cp936ToWide(DumpDirectory, caption);
    if (prefix.size() < MAX_PATH) wcsncpy(g_state.namePrefix, prefix.c_str(), MAX_PATH - 1);
    if (temporaryPrefix.size() < MAX_PATH)
        wcsncpy(g_state.temporaryNamePrefix, temporaryPrefix.c_str(), MAX_PATH - 1);
    wcsncpy(g_state.caption, caption.c_str(), MAX_PATH - 1);
}

// The registration routine as a module exports it; null when the module is not loaded.
void* FilterRegistrationIn(const wchar_t* module) {
    const HMODULE loaded = GetModuleHandleW(module);
    if (loaded == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(loaded, "SetUnhandledExceptionFilter"));
}

// Overwrites the start of a SetUnhandledExceptionFilter routine so that it returns 0 and does
// nothing. The page stays executable while it is written: another thread may be running code
// in it.
void MakeReturnZero(void* start) {
    DWORD previous = 0;
    VirtualProtect(start, sizeof kReturnZero, PAGE_EXECUTE_READWRITE, &previous);
    WriteProcessMemory(GetCurrentProcess(), start, kReturnZero, sizeof kReturnZero, nullptr);
    VirtualProtect(start, sizeof kReturnZero, previous, &previous);
    FlushInstructionCache(GetCurrentProcess(), start, sizeof kReturnZero);
}

// On 64-bit Windows 8 and later kernel32's routine is a stub that jumps into kernelbase, where
// the work is done, and code that calls kernelbase directly never passes kernel32's. Each is
// guarded where it is code of its own; where kernel32 forwards its export, both names give the
// same address and it is written once.
void GuardFilterRegistration() {
    void* const inKernel32 = FilterRegistrationIn(L"kernel32.dll");
    void* const inKernelbase = FilterRegistrationIn(L"kernelbase.dll");
    if (inKernel32 != nullptr) MakeReturnZero(inKernel32);
    if (inKernelbase != nullptr && inKernelbase != inKernel32) MakeReturnZero(inKernelbase);
}

}  // namespace

// Installed once: start-up calls this as its very first step, and the application's own
// initialisation calls it again, which changes nothing.
void InstallCrashHandler() {
    if (g_state.installed) return;
    g_state.installed = true;
    RememberNames();
    if (const HMODULE dbghelp = LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
        g_state.writeDump = reinterpret_cast<MiniDumpWriteDumpFunction>(
            reinterpret_cast<void (*)()>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
    g_state.wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_state.wake != nullptr)
        g_state.dumpThread = CreateThread(nullptr, 0, DumpThreadMain, nullptr, 0, &g_state.dumpThreadId);
    ReserveStackForCrashHandler();  // the filter of a stack overflow on this thread needs some

    SetUnhandledExceptionFilter(CrashFilter);
    GuardFilterRegistration();
    // The run-time library keeps one terminate handler for all threads, those started later too.
    std::set_terminate(TerminateWithDump);
    if (DumpDirectory[0] != '\0') MakeDirectory(DumpDirectory);
}

// Taken from the window DLL here, and not where the box is shown: after a fault the loader may be
// stuck on the faulting thread, and loading anything then would wait for ever.
void EnableDumpDirBox() {
    if (const HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
        g_state.showBox = reinterpret_cast<MessageBoxFunction>(
            reinterpret_cast<void (*)()>(GetProcAddress(user32, "MessageBoxW")));
}

}  // namespace orv
