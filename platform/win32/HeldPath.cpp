#include "platform/win32/HeldPath.h"

#include <mutex>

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
// Directories too. Without FILE_SHARE_DELETE, so it cannot be renamed while held.
HANDLE OpenForLooking(const std::wstring& path) {
    return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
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

bool IsReparsePoint(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    return !GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

struct Component {
    std::wstring name;
    size_t end = 0;  // where it ends in the whole path
};

// The confined directory's final path and the components of wide below it; false when wide
// does not lie below it (or there is none).
bool ComponentsBelowConfined(const std::wstring& wide, std::wstring& rootFinal, std::vector<Component>& components) {
    std::string rootText;
    std::wstring root;
    if (!GetConfinedDirectory(rootText) || !Cp936ToWide(rootText, root)) return false;
    root = WithBackslashes(root);
    while (!root.empty() && root.back() == L'\\') root.pop_back();
    size_t start = 0;
    if (root.empty()) {  // the working directory: every relative path lies below it
        const bool relative = !wide.empty() && wide[0] != L'\\' && (wide.size() < 2 || wide[1] != L':');
        if (!relative) return false;
        root = L".";
    } else {
        if (wide.size() <= root.size() || wide[root.size()] != L'\\' || !SameText(wide.substr(0, root.size()), root))
            return false;
        start = root.size();
    }
    components.clear();
    for (size_t pos = start; pos <= wide.size();) {
        const size_t slash = std::min(wide.find(L'\\', pos), wide.size());
        std::wstring part = wide.substr(pos, slash - pos);
        if (!part.empty() && part != L".") components.push_back({std::move(part), slash});
        pos = slash + 1;
    }
    if (components.empty()) return false;
    // The directory itself may be reached through links: the player chose it.
    const HANDLE handle = CreateFileW(root.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool found = FinalPath(handle, rootFinal);
    CloseHandle(handle);
    return found;
}

}  // namespace

void RememberOwnExecutable(const std::string& internalPath, const std::wstring& widePath) {
    std::lock_guard<std::mutex> lock(g_ownExecutableMutex);
    g_ownExecutableInternal = internalPath;
    g_ownExecutableWide = widePath;
}

HeldPath::~HeldPath() {
    for (HANDLE handle : held_)
        CloseHandle(handle);
}

bool HeldPath::Open(const std::string& internalPath) {
    if (!ToWidePath(internalPath, wide_)) return false;
    wide_ = WithBackslashes(wide_);
    std::wstring expected;  // the final path that the components so far must have
    std::vector<Component> components;
    if (!ComponentsBelowConfined(wide_, expected, components)) return true;
    confined_ = true;
    for (const Component& component : components) {
        if (component.name == L"..") {  // would climb back out; the names of an update never hold it
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
    }
    // Each directory below the confined one, opened by its own path, must be where that path says.
    for (size_t k = 0; k < components.size(); ++k) {
        if (expected.empty() || expected.back() != L'\\') expected += L'\\';  // a drive's root ends in one
        expected += components[k].name;
        if (k + 1 == components.size()) break;
        const HANDLE handle = OpenForLooking(wide_.substr(0, components[k].end));
        if (handle == INVALID_HANDLE_VALUE) return false;
        held_.push_back(handle);
        std::wstring actual;
        if (IsReparsePoint(handle) || !FinalPath(handle, actual) || !SameText(actual, expected)) {
            crossedLink_ = true;
            SetLastError(ERROR_CANT_ACCESS_FILE);
            return false;
        }
    }
    expectedFinal_ = expected;
    return true;
}

bool HeldPath::IsOwnHandle(HANDLE handle) const {
    if (!confined_) return true;
    std::wstring actual;
    return !IsReparsePoint(handle) && FinalPath(handle, actual) && SameText(actual, expectedFinal_);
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
