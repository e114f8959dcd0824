#include "platform/posix/PathParent.h"

#include <sys/resource.h>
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
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/ConfinedDirectory.h"
#include "platform/HostPath.h"

namespace orv {
// A directory below which operations take place, opened once and held: the confined directory,
// opened when the confinement starts, and each folder below it, opened (without passing a link)
// the first time an operation passes it. All are held until the next confinement, shared by the
// update's threads; the ones before are closed once no operation uses them any more. A held
// folder's path is never looked up again: a folder renamed and replaced by a link later is not
// followed, and the operations go on in the folder that was checked. Holding them also spares a
// walk from the top for every operation of an update of many small files.
struct HeldDirectory {
    explicit HeldDirectory(int opened) : fd(opened) {}
    HeldDirectory(const HeldDirectory&) = delete;
    HeldDirectory& operator=(const HeldDirectory&) = delete;
    ~HeldDirectory() {
        if (fd >= 0) ::close(fd);
    }
    const int fd;
};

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

// Held folders take a handle each, and a process has some thousand: a client of very many folders
// keeps this many held (a quarter of the handles at most), and the rest of the handles for the
// files of the update.
constexpr size_t kMostHeldFolders = 256;

size_t HeldFoldersBound() {
    static const size_t bound = [] {
        struct rlimit limit;
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
            return kMostHeldFolders;
        return std::clamp<size_t>(static_cast<size_t>(limit.rlim_cur / 4), 16, kMostHeldFolders);
    }();
    return bound;
}

std::mutex g_rootMutex;
std::shared_ptr<const HeldDirectory> g_root;
uint64_t g_rootConfinement = 0;
// The folders below it, by their components joined with '/'.
std::map<std::string, std::shared_ptr<const HeldDirectory>> g_heldFolders;

// The held directory of this confinement; one that holds nothing (-1) when it could not be
// opened, so that every operation below it fails.
std::shared_ptr<const HeldDirectory> HeldRootDirectory(uint64_t confinement) {
    std::lock_guard<std::mutex> lock(g_rootMutex);
    if (g_root && g_rootConfinement == confinement) return g_root;
    errno = ENOENT;
    return std::make_shared<const HeldDirectory>(-1);
}

std::string JoinComponents(const std::vector<std::string>& components, size_t count) {
    std::string joined;
    for (size_t k = 0; k < count; ++k) {
        if (k > 0) joined += '/';
        joined += components[k];
    }
    return joined;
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

// The folder that components [0, count) name below the confined directory of this confinement,
// held from its first use on; null (errno set as OpenDirectoriesBelow sets it) when it cannot be
// opened. It is opened from the nearest folder above it that is held already, so that a folder
// swapped for a link after an operation passed it is not followed, and what lies below it is
// still found in the folder that was checked. A folder that cannot be opened is not remembered:
// it is looked for again next time.
std::shared_ptr<const HeldDirectory> HeldFolder(uint64_t confinement,
                                                const std::vector<std::string>& components, size_t count) {
    std::shared_ptr<const HeldDirectory> above = HeldRootDirectory(confinement);
    if (above->fd < 0) return nullptr;
    if (count == 0) return above;
    const std::shared_ptr<const HeldDirectory> root = above;
    size_t heldCount = 0;
    {
        std::lock_guard<std::mutex> lock(g_rootMutex);
        if (g_root == root) {
            for (size_t k = count; k > 0 && heldCount == 0; --k) {
                const auto held = g_heldFolders.find(JoinComponents(components, k));
                if (held == g_heldFolders.end()) continue;
                above = held->second;
                heldCount = k;
            }
        }
    }
    if (heldCount == count) return above;
    const std::vector<std::string> rest(components.begin() + static_cast<std::ptrdiff_t>(heldCount),
                                        components.begin() + static_cast<std::ptrdiff_t>(count));
    const int opened = OpenDirectoriesBelow(above->fd, rest, rest.size());
    if (opened < 0) return nullptr;
    auto folder = std::make_shared<const HeldDirectory>(opened);
    std::lock_guard<std::mutex> lock(g_rootMutex);
    // Only while the same confinement lasts; another thread may have held it meanwhile. Past the
    // bound the folder serves this operation alone, opened afresh (as checked) the next time.
    if (g_root != root || g_heldFolders.size() >= HeldFoldersBound()) return folder;
    return g_heldFolders.emplace(JoinComponents(components, count), std::move(folder)).first->second;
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
    g_root = std::make_shared<const HeldDirectory>(fd);
    g_rootConfinement = confinement;
    g_heldFolders.clear();
    return fd >= 0;
}

void ReleaseConfinedDirectory() {
    std::lock_guard<std::mutex> lock(g_rootMutex);
    g_root.reset();
    g_heldFolders.clear();
}

void ForgetHeldFoldersAt(const std::string& internalPath) {
    std::string host;
    std::vector<std::string> components;
    uint64_t confinement = 0;
    if (!ToHostPath(internalPath, host) || !ComponentsBelowConfined(host, components, confinement)) return;
    const std::string key = JoinComponents(components, components.size());
    std::lock_guard<std::mutex> lock(g_rootMutex);
    // The names that start with the key follow it in the map ("sub", "sub-x", "sub/a"); of them,
    // the folder itself and those below it go.
    for (auto held = g_heldFolders.lower_bound(key);
         held != g_heldFolders.end() && held->first.compare(0, key.size(), key) == 0;) {
        const std::string& name = held->first;
        if (name.size() == key.size() || name[key.size()] == '/')
            held = g_heldFolders.erase(held);
        else
            ++held;
    }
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
    held_ = HeldFolder(confinement, components, components.size() - 1);
    if (held_ == nullptr) return false;
    fd_ = held_->fd;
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
    const std::shared_ptr<const HeldDirectory> parent =
        HeldFolder(confinement, components, components.size() - 1);
    // A component that is missing or no directory: nothing below it exists, and the links before
    // it would have been met first.
    if (parent == nullptr) return errno == ELOOP;
    return IsLink(parent->fd, components.back().c_str());
}

}  // namespace orv
