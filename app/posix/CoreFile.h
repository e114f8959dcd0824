#pragma once
// Writes an ELF core file of the running process, the form gdb reads: the faulting thread's
// registers, every readable memory mapping, and the notes gdb needs to find the program and
// its libraries. Runs after a crash: it allocates only with mmap and reads memory through
// /proc/self/mem, so that an unreadable page gives zeros instead of another fault.

#include <signal.h>
#include <sys/types.h>
#include <ucontext.h>

namespace orv {

struct CrashContext {
    int signalNumber = 0;
    siginfo_t info{};
    ucontext_t context{};
    pid_t threadId = 0;               // the faulting thread
    unsigned long threadPointer = 0;  // its fs base, for thread-local storage
    char programName[16] = {};
    char arguments[80] = {};
};

bool WriteCoreFile(int fd, const CrashContext& crash);

}  // namespace orv
