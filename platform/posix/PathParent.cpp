#include "platform/posix/PathParent.h"

#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#include <sys/syscall.h>
#define ORVANTA_HAS_OPENAT2 1
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/ConfinedDirectory.h"
#include "platform/HostPath.h"

namespace orv {
namespace {

// The components of hostPath below the confined directory, and that directory's host path;
// false when hostPath does not lie below it (or there is none). The directory itself is "." below
// itself, so that an operation on it works on the held handle too.
bool ComponentsBelowConfined(const std::string& hostPath, std::vector<std::string>& components,
                             uint64_t& confinement) {
    std::string root;
    std::string rootHost;
    if (!GetConfinedDirectory(root, confinement) || !ToHostPath(root, rootHost)) return false;
    while (rootHost.size() > 1 && rootHost.back() == '/') rootHost.pop_back();
    size_t start = 0;
    if (rootHost.empty()) {  // the working directory: every relative path lies below it
        if (hostPath.empty() || hostPath[0] == '/') return false;
    } else {
        const bool inside =
            hostPath.compare(0, rootHost.size(), rootHost) == 0 &&
            (rootHost == "/" || hostPath.size() == rootHost.size() || hostPath[rootHost.size()] == '/');
        if (!inside) return false;
        start = rootHost.size();
    }
    components.clear();
    for (size_t pos = start; pos <= hostPath.size();) {
        const size_t slash = std::min(hostPath.find('/', pos), hostPath.size());
        std::string part = hostPath.substr(pos, slash - pos);
        if (!part.empty() && part != ".") components.push_back(std::move(part));
        pos = slash + 1;
    }
    if (components.empty()) components.emplace_back(".");
    return true;
}

// The confined directory, opened when the confinement starts and held until the next one, shared
// by the update's threads; the one before is closed once no operation uses it any more. Its path
// is never looked up again: a folder renamed and replaced by a link later is not followed.
struct RootDirectory {
    explicit RootDirectory(int opened) : fd(opened) {}
    RootDirectory(const RootDirectory&) = delete;
    RootDirectory& operator=(const RootDirectory&) = delete;
    ~RootDirectory() {
        if (fd >= 0) ::close(fd);
    }
    const int fd;
};

std::mutex g_rootMutex;
std::shared_ptr<const RootDirectory> g_root;
uint64_t g_rootConfinement = 0;

// The held directory of this confinement; one that holds nothing (-1) when it could not be
// opened, so that every operation below it fails.
std::shared_ptr<const RootDirectory> HeldRootDirectory(uint64_t confinement) {
    std::lock_guard<std::mutex> lock(g_rootMutex);
    if (g_root && g_rootConfinement == confinement) return g_root;
    errno = ENOENT;
    return std::make_shared<const RootDirectory>(-1);
}

int OpenDirectoryBelow(int parent, const std::string& name) {
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool IsLink(int directory, const char* name) {
    struct stat info;
    return ::fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// Opens the directory that components [0, count) name below root, none of them a link: -1 with
// errno ELOOP when one is, and as openat gives it when one is missing or no directory.
int OpenDirectoriesBelow(int root, const std::vector<std::string>& components, size_t count) {
    if (count == 0) return ::dup(root);
#if defined(ORVANTA_HAS_OPENAT2) && defined(SYS_openat2)
    // One call walks them all in the kernel, refusing every link and every way out of root.
    std::string relative = components[0];
    for (size_t k = 1; k < count; ++k) relative += '/' + components[k];
    struct open_how how = {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long opened = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
    if (opened >= 0) return static_cast<int>(opened);
    // A kernel without the call (or a sandbox that refuses it) gets the walk below.
    if (errno != ENOSYS && errno != EPERM && errno != E2BIG && errno != EINVAL) return -1;
#endif
    int directory = ::dup(root);
    for (size_t k = 0; directory >= 0 && k < count; ++k) {
        int below = OpenDirectoryBelow(directory, components[k]);
        if (below < 0 && IsLink(directory, components[k].c_str())) errno = ELOOP;  // not "no directory"
        const int failure = errno;
        ::close(directory);
        errno = failure;
        directory = below;
    }
    return directory;
}

}  // namespace

bool HoldConfinedDirectory(const std::string& directory, uint64_t confinement) {
    std::string rootHost;
    int fd = -1;
    if (ToHostPath(directory, rootHost)) {
        while (rootHost.size() > 1 && rootHost.back() == '/')
            rootHost.pop_back();
        // The player's own path may pass links: this is the one time it is looked up.
        fd = ::open(rootHost.empty() ? "." : rootHost.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    std::lock_guard<std::mutex> lock(g_rootMutex);
    g_root = std::make_shared<const RootDirectory>(fd);
    g_rootConfinement = confinement;
    return fd >= 0;
}

void ReleaseConfinedDirectory() {
    std::lock_guard<std::mutex> lock(g_rootMutex);
    g_root.reset();
}

PathParent::~PathParent() {
    if (fd_ >= 0) ::close(fd_);
}

bool PathParent::Open(const std::string& internalPath) {
    std::string host;
    if (!ToHostPath(internalPath, host)) {
        errno = EILSEQ;
        return false;
    }
    std::vector<std::string> components;
    uint64_t confinement = 0;
    if (!ComponentsBelowConfined(host, components, confinement)) {
        name_ = host;
        return true;
    }
    confined_ = true;
    // ".." would climb back out; the names of an update never hold it.
    for (const std::string& component : components) {
        if (component == "..") {
            errno = EACCES;
            return false;
        }
    }
    const std::shared_ptr<const RootDirectory> root = HeldRootDirectory(confinement);
    if (root->fd < 0) return false;
    const int directory = OpenDirectoriesBelow(root->fd, components, components.size() - 1);
    if (directory < 0) return false;
    fd_ = directory;
    name_ = components.back();
    return true;
}

bool PathParent::StatName(struct stat& info) const {
    return ::fstatat(fd_, name_.c_str(), &info, confined_ ? AT_SYMLINK_NOFOLLOW : 0) == 0;
}

bool PathParent::NameIsLink() const {
    return confined_ && IsLink(fd_, name_.c_str());
}

bool PathCrossesLink(const std::string& internalPath) {
    std::string host;
    std::vector<std::string> components;
    uint64_t confinement = 0;
    if (!ToHostPath(internalPath, host) || !ComponentsBelowConfined(host, components, confinement))
        return false;
    const std::shared_ptr<const RootDirectory> root = HeldRootDirectory(confinement);
    if (root->fd < 0) return false;
    const int parent = OpenDirectoriesBelow(root->fd, components, components.size() - 1);
    // A component that is missing or no directory: nothing below it exists, and the links before
    // it would have been met first.
    if (parent < 0) return errno == ELOOP;
    const bool crosses = IsLink(parent, components.back().c_str());
    ::close(parent);
    return crosses;
}

}  // namespace orv
