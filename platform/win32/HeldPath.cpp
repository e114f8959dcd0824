#include "platform/win32/HeldPath.h"

#include <winternl.h>

#include <map>
#include <mutex>
#include <vector>

#include "platform/ConfinedDirectory.h"
#include "platform/win32/WideText.h"

namespace orv {
namespace {

std::mutex g_ownExecutableMutex;
std::string g_ownExecutableInternal;
std::wstring g_ownExecutableWide;

bool ToWidePath(const std::string& internalPath, std::wstring& wide) {
    {
        std::lock_guard<std::mutex> lock(g_ownExecutableMutex);
        if (!g_ownExecutableInternal.empty() && internalPath == g_ownExecutableInternal) {
            wide = g_ownExecutableWide;
            return true;
        }
    }
    return Cp936ToWide(internalPath, wide);
}

std::wstring WithBackslashes(std::wstring path) {
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

bool SameText(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

// Opens what stands at path itself, a reparse point included, for nothing but looking at it.
// Directories too.
HANDLE OpenForLooking(const std::wstring& path) {
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Opens a directory on the way to an operation and holds it so that it cannot be renamed or
// removed meanwhile. The access asked for must take part in the sharing checks (an open that asks
// only for attributes does not, and leaving out FILE_SHARE_DELETE would block nothing): traversal
// does, and every operation of the update inside the directory is compatible with it.
HANDLE OpenForHolding(const std::wstring& path, DWORD flags) {
    return CreateFileW(path.c_str(), FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

bool FinalPath(HANDLE handle, std::wstring& path) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return false;
        if (length < buffer.size()) {
            buffer.resize(length);
            path = std::move(buffer);
            return true;
        }
        buffer.assign(length + 1, L'\0');  // the length needed, with its terminating zero
    }
    return false;
}

// The name the system knows an open file or directory by: its volume's device and its path there,
// after every link on the way was followed ("\\Device\\HarddiskVolume3\\Games\\Orvanta\\x"). Unlike
// the final path, whose system call has room for 260 characters only under Wine, it has no length
// limit, so it is what tells where a handle below the confined directory really is.
bool ObjectName(HANDLE handle, std::wstring& name) {
    std::vector<unsigned char> buffer(sizeof(OBJECT_NAME_INFORMATION) + 1024);
    for (int attempt = 0; attempt < 4; ++attempt) {
        ULONG needed = 0;
        const NTSTATUS status = NtQueryObject(handle, ObjectNameInformation, buffer.data(),
                                              static_cast<ULONG>(buffer.size()), &needed);
        if (status >= 0) {
            const auto* info = reinterpret_cast<const OBJECT_NAME_INFORMATION*>(buffer.data());
            name.assign(info->Name.Buffer, info->Name.Length / sizeof(wchar_t));
            return !name.empty();
        }
        buffer.resize(std::max<size_t>(needed, buffer.size() * 2));
    }
    return false;
}

// A handle that cannot be looked at counts as a link: the safe side.
bool IsLink(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    return !GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info) ||
           IsLinkReparsePoint(info.FileAttributes, info.ReparseTag);
}

// The confined directory, held from the start of the confinement to the next, its final path and
// its object name: every path below it is formed from that final path, so that no link on the way
// to it (the player may have chosen a path through one) is looked up again, and every handle
// below it must have its object name followed by the path's names.
struct HeldRoot {
    std::wstring finalPath;  // empty when the directory could not be held
    std::wstring objectName;
    uint64_t confinement = 0;
};
std::mutex g_rootMutex;
HANDLE g_rootHandle = INVALID_HANDLE_VALUE;
uint64_t g_rootConfinement = 0;
HeldRoot g_root;

// The directories below the confined one that an operation has checked, by their path exactly as
// it was checked, held like the confined directory until the confinement ends. Held without
// FILE_SHARE_DELETE, none of them can be renamed, removed or replaced meanwhile, so the check
// stands, and later operations through them neither open nor check them again: the thousands of
// small files of an update share a few folders. The path's case counts: a folder may be made
// case-sensitive, and then "Res" may be a link beside the checked "res". Guarded by g_rootMutex.
std::map<std::wstring, HANDLE> g_checkedDirectories;

void CloseCheckedDirectories() {
    for (const auto& [key, handle] : g_checkedDirectories)
        CloseHandle(handle);
    g_checkedDirectories.clear();
}

bool IsCheckedDirectory(const std::wstring& path, uint64_t confinement) {
    std::lock_guard<std::mutex> lock(g_rootMutex);
    return g_rootConfinement == confinement && g_checkedDirectories.count(path) != 0;
}

// Takes the handle of a directory just checked; closes it when the confinement has ended since,
// or when another thread has kept the same directory meanwhile.
void KeepCheckedDirectory(const std::wstring& path, uint64_t confinement, HANDLE handle) {
    std::lock_guard<std::mutex> lock(g_rootMutex);
    if (g_rootConfinement != confinement || !g_checkedDirectories.emplace(path, handle).second)
        CloseHandle(handle);
}

// The confined directory (its final path empty when it could not be held) and the components of
// wide below it; false when wide does not lie below it (or there is none). The directory itself
// is "." below itself.
bool ComponentsBelowConfined(const std::wstring& wide, HeldRoot& root,
                             std::vector<std::wstring>& components) {
    std::string rootText;
    std::wstring rootWide;
    uint64_t confinement = 0;
    if (!GetConfinedDirectory(rootText, confinement) || !Cp936ToWide(rootText, rootWide)) return false;
    rootWide = WithBackslashes(rootWide);
    while (!rootWide.empty() && rootWide.back() == L'\\')
        rootWide.pop_back();
    size_t start = 0;
    if (rootWide.empty()) {  // the working directory: every relative path lies below it
        const bool relative = !wide.empty() && wide[0] != L'\\' && (wide.size() < 2 || wide[1] != L':');
        if (!relative) return false;
    } else {
        if (wide.size() < rootWide.size() ||
            (wide.size() > rootWide.size() && wide[rootWide.size()] != L'\\') ||
            !SameText(wide.substr(0, rootWide.size()), rootWide))
            return false;
        start = rootWide.size();
    }
    components.clear();
    for (size_t pos = start; pos <= wide.size();) {
        const size_t slash = std::min(wide.find(L'\\', pos), wide.size());
        std::wstring part = wide.substr(pos, slash - pos);
        if (!part.empty() && part != L".") components.push_back(std::move(part));
        pos = slash + 1;
    }
    if (components.empty()) components.push_back(L".");
    std::lock_guard<std::mutex> lock(g_rootMutex);
    root = g_rootConfinement == confinement ? g_root : HeldRoot();
    return true;
}

}  // namespace

bool IsLinkReparsePoint(DWORD attributes, DWORD reparseTag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparseTag);
}

bool HoldConfinedDirectory(const std::string& directory, uint64_t confinement) {
    std::wstring wide;
    HANDLE handle = INVALID_HANDLE_VALUE;
    HeldRoot root;
    if (Cp936ToWide(directory, wide)) {
        wide = WithBackslashes(wide);
        while (wide.size() > 1 && wide.back() == L'\\' && wide[wide.size() - 2] != L':')
            wide.pop_back();
        // The player's own path may pass links: this is the one time it is looked up.
        handle = OpenForHolding(wide.empty() ? L"." : wide, 0);
    }
    // A directory whose final path or name cannot be read cannot be confined to: refused, never
    // unconfined.
    if (handle != INVALID_HANDLE_VALUE &&
        (!FinalPath(handle, root.finalPath) || !ObjectName(handle, root.objectName))) {
        CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
    root.confinement = confinement;
    std::lock_guard<std::mutex> lock(g_rootMutex);
    CloseCheckedDirectories();
    if (g_rootHandle != INVALID_HANDLE_VALUE) CloseHandle(g_rootHandle);
    g_rootHandle = handle;
    g_rootConfinement = confinement;
    g_root = handle != INVALID_HANDLE_VALUE ? root : HeldRoot();
    return handle != INVALID_HANDLE_VALUE;
}

void ReleaseConfinedDirectory() {
    std::lock_guard<std::mutex> lock(g_rootMutex);
    CloseCheckedDirectories();
    if (g_rootHandle != INVALID_HANDLE_VALUE) CloseHandle(g_rootHandle);
    g_rootHandle = INVALID_HANDLE_VALUE;
    g_root = HeldRoot();
}

void RememberOwnExecutable(const std::string& internalPath, const std::wstring& widePath) {
    std::lock_guard<std::mutex> lock(g_ownExecutableMutex);
    g_ownExecutableInternal = internalPath;
    g_ownExecutableWide = widePath;
}

void ForgetCheckedDirectoriesAt(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(g_rootMutex);
    for (auto it = g_checkedDirectories.begin(); it != g_checkedDirectories.end();) {
        const bool atOrBelow = it->first.compare(0, path.size(), path) == 0 &&
                               (it->first.size() == path.size() || it->first[path.size()] == L'\\');
        if (!atOrBelow) {
            ++it;
            continue;
        }
        CloseHandle(it->second);
        it = g_checkedDirectories.erase(it);
    }
}

namespace {

// path followed by name, with one backslash between (a drive's root ends in one already).
void AppendName(std::wstring& path, const std::wstring& name) {
    if (path.empty() || path.back() != L'\\') path += L'\\';
    path += name;
}

}  // namespace

bool HeldPath::Open(const std::string& internalPath) {
    if (!ToWidePath(internalPath, wide_)) return false;
    wide_ = WithBackslashes(wide_);
    HeldRoot root;
    std::vector<std::wstring> components;
    if (!ComponentsBelowConfined(wide_, root, components)) return true;
    confined_ = true;
    if (root.finalPath.empty()) {  // the confined directory could not be held: nothing below it is reached
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    for (const std::wstring& component : components) {
        if (component == L"..") {  // would climb back out; the names of an update never hold it
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
    }
    // From here on the path is the held directory's final path and the names below it: the text
    // the caller gave is not looked up again. The final path has the long form ("\\?\C:\x",
    // "\\?\UNC\server\share\x"), which the file functions take past the 260 characters of a
    // plain path, and which they pass on unchanged: no name is cut at a trailing dot or space or
    // taken for a device (the names of an update hold neither).
    wide_ = root.finalPath;
    std::wstring expected = root.objectName;  // the object name that the components so far must have
    for (size_t k = 0; k < components.size(); ++k) {
        if (components[k] == L".") break;
        AppendName(wide_, components[k]);
        AppendName(expected, components[k]);
        if (k + 1 == components.size()) break;
        if (IsCheckedDirectory(wide_, root.confinement)) continue;
        // Each directory below the confined one, opened by its own path, must be where that path says.
        const HANDLE handle = OpenForHolding(wide_, FILE_FLAG_OPEN_REPARSE_POINT);
        if (handle == INVALID_HANDLE_VALUE) return false;
        std::wstring actual;
        if (IsLink(handle) || !ObjectName(handle, actual) || !SameText(actual, expected)) {
            CloseHandle(handle);
            crossedLink_ = true;
            SetLastError(ERROR_CANT_ACCESS_FILE);
            return false;
        }
        KeepCheckedDirectory(wide_, root.confinement, handle);
    }
    expectedName_ = expected;
    return true;
}

bool HeldPath::IsOwnHandle(HANDLE handle) const {
    if (!confined_) return true;
    std::wstring actual;
    return !IsLink(handle) && ObjectName(handle, actual) && SameText(actual, expectedName_);
}

bool HeldPath::LastIsLink() const {
    if (!confined_) return false;
    const HANDLE handle = OpenForLooking(wide_);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool link = !IsOwnHandle(handle);
    CloseHandle(handle);
    return link;
}

bool PathCrossesLink(const std::string& path) {
    HeldPath held;
    if (!held.Open(path)) return held.crossedLink();
    return held.LastIsLink();
}

}  // namespace orv
