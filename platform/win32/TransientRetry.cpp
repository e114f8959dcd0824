#include "platform/win32/TransientRetry.h"

#include <algorithm>

namespace orv {
namespace {

// Access is denied for a moment as well: to a file whose deletion is pending (it cannot be opened,
// not even for its attributes), and to a rename over a file that another program holds open. A
// read-only file or a directory in the way is denied for good.
bool IsMomentaryDenial(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_ACCESS_DENIED;
    return (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

bool IsTransient(DWORD error, const std::wstring& path) {
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return true;
    return error == ERROR_ACCESS_DENIED && IsMomentaryDenial(path);
}

}  // namespace

bool RetryWhileHeld(const std::function<BOOL()>& operation, const std::wstring& path) {
    DWORD waited = 0;
    DWORD pause = 10;
    for (;;) {
        if (operation()) return true;
        const DWORD error = GetLastError();
        if (waited >= kTransientRetryBudgetMs || !IsTransient(error, path)) {
            SetLastError(error);
            return false;
        }
        const DWORD step = std::min(pause, kTransientRetryBudgetMs - waited);
        Sleep(step);
        waited += step;
        pause = std::min<DWORD>(pause * 2, 500);
    }
}

}  // namespace orv
