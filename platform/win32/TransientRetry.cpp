#include "platform/win32/TransientRetry.h"

#include <algorithm>

namespace orv {
namespace {

// A file whose deletion is pending cannot be opened, not even for its attributes, and answers
// with access denied; a read-only or protected file still shows its attributes.
bool IsPendingDeletion(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_ACCESS_DENIED;
}

bool IsTransient(DWORD error, const std::wstring& path) {
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return true;
    return error == ERROR_ACCESS_DENIED && IsPendingDeletion(path);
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
