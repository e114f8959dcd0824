// The crash handler on POSIX. A fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) on any thread
// runs CrashFilter on that thread's alternate signal stack. Starting a thread there is not safe,
// so the dump thread is started when the handler is installed and waits on a pipe; the filter
// wakes it with one write and waits at most 200 seconds for it. The dump thread writes an ELF
// core file of the whole process and ends the process with 128 + the signal number, so that
// launchers and scripts see the failure. When the wait runs out the filter ends the process
// with the same status, dump or not: one dump is begun, never a second beside a stuck one.
//
// std::terminate ends in abort(), whose SIGABRT is one of the crash signals: an exception that
// nobody catches, on any thread, is dumped like a fault.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <asm/prctl.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/CrashDump.h"
#include "app/posix/CoreFile.h"
#include "platform/CrashHandlerStack.h"
#include "platform/FileSystem.h"
#include "platform/HostPath.h"

extern "C" int __sigaction(int signalNumber, const struct sigaction* action, struct sigaction* previous);

namespace orv {
namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

struct CrashState {
    std::atomic<bool> entered{false};
    CrashContext crash;
    int wakeRead = -1, wakeWrite = -1;  // filter -> dump thread
    int doneRead = -1, doneWrite = -1;  // dump thread -> filter, when it returns without ending the process
    bool dumpThreadRunning = false;
    // Host forms of folder, program name and build tag: in the patcher's own folder, and in the
    // temporary folder for when no file can be made there.
    char namePrefix[4096] = {};
    char temporaryNamePrefix[4096] = {};
};
CrashState g_state;
std::atomic<bool> g_guardActive{false};

[[maybe_unused]] bool IsCrashSignal(int signalNumber) {
    for (int s : kCrashSignals)
        if (s == signalNumber) return true;
    return false;
}

void WriteText(int fd, const char* text) {
    if (write(fd, text, std::strlen(text)) < 0) return;  // nothing more can be done about it
}

// Writes the dump and ends the process; returns only when the dump file cannot be created.
int DumpThreadProc(const CrashContext& crash) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[4096 + 64];
#if defined(__x86_64__)
    const uintptr_t address = static_cast<uintptr_t>(crash.context.uc_mcontext.gregs[REG_RIP]);
#else
    const uintptr_t address = reinterpret_cast<uintptr_t>(crash.info.si_addr);
#endif
    // Always a new file: one already at the name (a link or a hard link planted there) is never
    // written through. The patcher's own folder first, then the temporary folder.
    int fd = -1;
    for (const char* prefix : {g_state.namePrefix, g_state.temporaryNamePrefix}) {
        if (fd < 0 && prefix[0] != '\0' && FormatDumpFileName(name, sizeof name, prefix, address, local))
            fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
        // The console's form of the "DUMP DIR" message box, whose caption is the dump directory.
        WriteText(STDERR_FILENO, "DUMP DIR\n");
        return 0;
    }
    WriteCoreFile(fd, crash);
    close(fd);
    _exit(128 + crash.signalNumber);
}

void* DumpThreadMain(void*) {
    char byte;
    while (read(g_state.wakeRead, &byte, 1) < 0 && errno == EINTR) {
    }
    DumpThreadProc(g_state.crash);
    WriteText(g_state.doneWrite, "d");
    return nullptr;
}

void CrashFilter(int signalNumber, siginfo_t* info, void* context) {
    if (g_state.entered.exchange(true)) {
        // Another thread is already being dumped; the process ends with that dump.
        for (;;)
            pause();
    }
    CrashContext& crash = g_state.crash;
    crash.signalNumber = signalNumber;
    crash.info = *info;
    std::memcpy(&crash.context, context, sizeof crash.context);
    crash.threadId = static_cast<pid_t>(syscall(SYS_gettid));
#if defined(__x86_64__)
    syscall(SYS_arch_prctl, ARCH_GET_FS, &crash.threadPointer);
#endif
    if (g_state.dumpThreadRunning && write(g_state.wakeWrite, "w", 1) == 1) {
        pollfd done{g_state.doneRead, POLLIN, 0};
        int result;
        while ((result = poll(&done, 1, static_cast<int>(WaitForDumpMs))) < 0 && errno == EINTR) {
        }
        if (result == 0) _exit(128 + signalNumber);  // the dump is still being written: cut short
    }
    // No dump could be written: end with the fault's own status.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    __sigaction(signalNumber, &fallback, nullptr);
    raise(signalNumber);
    _exit(128 + signalNumber);
}

void RememberProgram() {
    std::string path;
    if (!GetOwnExecutablePath(path)) path = "patcher";
    const std::string program = ProgramNameOf(path);
    // A prefix that cannot be formed is left empty: no dump goes there, and never to a name
    // relative to the working directory.
    const std::string folder = DumpFolderOf(path);
    std::string host;
    if (folder.empty() || !ToHostPath(DumpNamePrefix(folder, path), host)) host.clear();
    std::strncpy(g_state.namePrefix, host.c_str(), sizeof g_state.namePrefix - 1);
    const char* temporary = std::getenv("TMPDIR");
    if (temporary == nullptr || temporary[0] != '/') temporary = "/tmp";
    std::string name;
    if (!ToHostPath(DumpNamePrefix("", path), name)) name = "patcher" + MakeVersionTag();
    const std::string temporaryPrefix = std::string(temporary) + "/" + name;
    std::strncpy(g_state.temporaryNamePrefix, temporaryPrefix.c_str(),
                 sizeof g_state.temporaryNamePrefix - 1);
    if (host.empty()) host = temporaryPrefix;
    std::strncpy(g_state.crash.programName, program.c_str(), sizeof g_state.crash.programName - 1);
    std::strncpy(g_state.crash.arguments, host.c_str(), sizeof g_state.crash.arguments - 1);
}

}  // namespace

void InstallCrashHandler() {
    tzset();  // the dump thread takes the local time without loading time zone data
    RememberProgram();
    int wake[2];
    int done[2];
    if (pipe2(wake, O_CLOEXEC) == 0 && pipe2(done, O_CLOEXEC) == 0) {
        g_state.wakeRead = wake[0];
        g_state.wakeWrite = wake[1];
        g_state.doneRead = done[0];
        g_state.doneWrite = done[1];
        pthread_t thread;
        g_state.dumpThreadRunning = pthread_create(&thread, nullptr, DumpThreadMain, nullptr) == 0;
        if (g_state.dumpThreadRunning) pthread_detach(thread);
    }
    ReserveStackForCrashHandler();
    struct sigaction action {};
    action.sa_sigaction = CrashFilter;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigfillset(&action.sa_mask);
    for (int s : kCrashSignals)
        __sigaction(s, &action, nullptr);
    g_guardActive = true;
    if (DumpDirectory[0] != '\0') MakeDirectory(DumpDirectory);
}

// The console has no message box: "DUMP DIR" always goes to standard error.
void EnableDumpDirBox() {}

}  // namespace orv

// The guard: once the handler is installed, no code in the process can replace it for the
// crash signals. A later registration changes nothing and reports that no handler was set,
// as the Windows guard does for SetUnhandledExceptionFilter. The sanitizers install and check
// handlers of their own through these functions, so sanitizer builds leave the guard out.
#if !defined(__SANITIZE_ADDRESS__)
extern "C" int sigaction(int signalNumber, const struct sigaction* action,
                         struct sigaction* previous) noexcept {
    if (orv::g_guardActive && orv::IsCrashSignal(signalNumber)) {
        if (previous != nullptr) {
            std::memset(previous, 0, sizeof *previous);
            previous->sa_handler = SIG_DFL;
        }
        return 0;
    }
    return __sigaction(signalNumber, action, previous);
}

extern "C" sighandler_t signal(int signalNumber, sighandler_t handler) noexcept {
    if (orv::g_guardActive && orv::IsCrashSignal(signalNumber)) return SIG_DFL;
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, signalNumber);
    if (__sigaction(signalNumber, &action, &previous) != 0) return SIG_ERR;
    return previous.sa_handler;
}
#endif
