#include "platform/InstallLock.h"

#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <string>
#include <utility>

#include "platform/win32/HeldPath.h"
#include "platform/win32/WideText.h"

namespace orv {
namespace {

// One name per client directory, whatever the letters' case or the way it was typed: a digest of
// the system's full path, upper-cased (a mutex name is limited in length; a path is not).
bool MutexNameFor(const std::wstring& directory, std::wstring& name) {
    const DWORD needed = GetFullPathNameW(directory.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return false;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(directory.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return false;
    full.resize(length);
    full = ToUpperInvariant(full);
    uint64_t digest = 14695981039346656037ull;  // FNV-1a over the UTF-16 units
    for (wchar_t c : full) digest = (digest ^ static_cast<uint16_t>(c)) * 1099511628211ull;
    wchar_t hex[17];
    swprintf(hex, 17, L"%016llx", static_cast<unsigned long long>(digest));
    name = std::wstring(L"Global\\OrvantaPatcher-") + hex;
    return true;
}

struct Handles {
    HANDLE mutex = nullptr;
    HANDLE file = INVALID_HANDLE_VALUE;
};

}  // namespace

void InstallLock::Release() {
    if (handle_ == -1) return;
    auto* handles = reinterpret_cast<Handles*>(handle_);
    // The file was opened to be deleted on close, so closing it removes it.
    CloseHandle(handles->file);
    ReleaseMutex(handles->mutex);
    CloseHandle(handles->mutex);
    delete handles;
    handle_ = -1;
}

InstallLockResult AcquireInstallLock(const std::string& installDir, InstallLock& lock) {
    lock.Release();
    std::wstring directory;
    std::wstring mutexName;
    if (!Cp936ToWide(installDir, directory) || !MutexNameFor(directory, mutexName))
        return InstallLockResult::Failed;

    // A mutex abandoned by a killed patcher is handed on (WAIT_ABANDONED): it never blocks.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, mutexName.c_str());
    if (mutex == nullptr) {
        // Without the right to a global name, a session-wide one still keeps out a second
        // patcher of this user.
        mutexName.replace(0, 7, L"Local\\");
        mutex = CreateMutexW(nullptr, FALSE, mutexName.c_str());
        if (mutex == nullptr) return InstallLockResult::Failed;
    }
    const DWORD wait = WaitForSingleObject(mutex, 0);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return wait == WAIT_TIMEOUT ? InstallLockResult::HeldByAnother : InstallLockResult::Failed;
    }

    // The lock file with share mode 0 also keeps out a patcher on another machine that reaches
    // this directory over a network share, where the mutex is not seen.
    // A link planted under the lock file's name must not make the lock, which is deleted when
    // closed, reach a file elsewhere: a link there is refused, and the file is opened without
    // following one (on Windows a reparse point is then the link itself, never its target).
    HeldPath held;
    if (!held.Open(installDir + kInstallLockFileName) || held.LastIsLink()) {
        ReleaseMutex(mutex);
        CloseHandle(mutex);
        return InstallLockResult::Failed;
    }
    // Read and delete are all a lock needs: a file already there (a hard link planted at the name)
    // is never written.
    const HANDLE file = CreateFileW(
        held.wide().c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE || !held.IsOwnHandle(file)) {
        const DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_CANT_ACCESS_FILE;
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        ReleaseMutex(mutex);
        CloseHandle(mutex);
        return error == ERROR_SHARING_VIOLATION ? InstallLockResult::HeldByAnother : InstallLockResult::Failed;
    }
    lock.handle_ = reinterpret_cast<intptr_t>(new Handles{mutex, file});
    return InstallLockResult::Acquired;
}

}  // namespace orv
