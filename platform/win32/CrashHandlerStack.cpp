#include "platform/CrashHandlerStack.h"

#include <windows.h>

namespace orv {

// Windows runs an exception filter on the faulting thread's own stack. After a stack overflow
// only what the thread set aside remains, so each thread that may fault sets some aside.
void ReserveStackForCrashHandler() {
    ULONG reserve = 64 * 1024;
    SetThreadStackGuarantee(&reserve);
}

}  // namespace orv
