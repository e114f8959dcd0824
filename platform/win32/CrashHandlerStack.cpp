#include "platform/CrashHandlerStack.h"

#include <windows.h>

namespace orv {
namespace {

constexpr ULONG kGuarantee = 64 * 1024;

}  // namespace

// Windows runs an exception filter on the faulting thread's own stack. After a stack overflow
// only what the thread set aside remains, so each thread that may fault sets some aside.
void ReserveStackForCrashHandler() {
    ULONG reserve = kGuarantee;
    SetThreadStackGuarantee(&reserve);
}

bool HasCrashHandlerStack() {
    ULONG current = 0;  // 0 asks without changing it
    return SetThreadStackGuarantee(&current) && current >= kGuarantee;
}

}  // namespace orv
