/*
 * Maps a whole file read-only through a Windows file mapping. The view alone is kept, and it stays
 * usable after both handles are closed, so the destructor has just the view to release.
 */
#include "tools/MappedFile.h"

#include <windows.h>

#include "tools/HostFiles.h"

namespace orv {

MappedFile::~MappedFile() {
    if (view_ != nullptr) UnmapViewOfFile(view_);
}

bool MappedFile::Open(const std::string& path) {
    // One object holds one view; another Open would lose its address.
    if (view_ != nullptr) return false;
    HANDLE file = CreateFileW(HostFsPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    bool mapped = GetFileSizeEx(file, &size) != 0;
    // A mapping of an empty file cannot be made: it is no bytes.
    if (mapped && size.QuadPart > 0) {
        // The two zero sizes make the mapping as long as the file is now.
        HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        void* view = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
        if (mapping != nullptr) CloseHandle(mapping);  // the view keeps the mapping
        // Covers both failures, as view is null too when no mapping was made.
        mapped = view != nullptr;
        if (mapped) {
            view_ = view;
            data_ = static_cast<const uint8_t*>(view);
            size_ = static_cast<size_t>(size.QuadPart);
        }
    }
    CloseHandle(file);
    return mapped;
}

}  // namespace orv
