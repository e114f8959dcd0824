#pragma once
// One patcher per client. While an update runs, the patcher holds an exclusive lock for the
// install directory, so that a second patcher started on the same client (a double click twice,
// or two different patchers) is refused instead of interleaving its writes with the first.
//
// POSIX: flock on the file kInstallLockFileName in the directory. The kernel drops the lock
// when its holder dies, so a lock file left behind by a killed patcher never blocks the next
// one. Windows: a named mutex derived from the normalised path, and the same file opened with
// share mode 0, which also keeps out a patcher on another machine using a network share. On both
// the file is reached like every file of the update, below the confined install directory.

#include <cstdint>
#include <string>
#include <utility>

namespace orv {

inline constexpr const char* kInstallLockFileName = "Orvanta.patching.lock";

enum class InstallLockResult {
    Acquired,
    HeldByAnother,  // another patcher is updating this client
    Failed,         // the lock file cannot be made (for example a read-only directory)
};

// Holds the lock until it goes away; then the lock file is removed and the lock released.
class InstallLock {
  public:
    InstallLock() = default;
    InstallLock(InstallLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
    InstallLock& operator=(InstallLock&& other) noexcept {
        if (this != &other) {
            Release();
            handle_ = std::exchange(other.handle_, -1);
        }
        return *this;
    }
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;
    ~InstallLock() { Release(); }

    explicit operator bool() const { return handle_ != -1; }
    void Release();

  private:
    friend InstallLockResult AcquireInstallLock(const std::string&, InstallLock&);
    intptr_t handle_ = -1;  // the host's handle(s) of the lock
};

// installDir in the internal form, ending in '\'. Never waits: a lock held elsewhere is
// reported at once.
InstallLockResult AcquireInstallLock(const std::string& installDir, InstallLock& lock);

}  // namespace orv
