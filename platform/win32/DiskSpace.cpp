#include <windows.h>

#include "platform/DiskSpace.h"
#include "platform/win32/HeldPath.h"

namespace orv {

// Both look through the same confinement as every other operation: below the install directory
// a link is not followed.
bool GetVolumeSpace(const std::string& directory, VolumeSpace& out) {
    HeldPath held;
    if (!held.Open(directory) || held.LastIsLink()) return false;
    const std::wstring& wide = held.wide();
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) return false;
    // The cluster size is asked of the volume's root, which is the only path the call takes
    // everywhere (a folder mounted as a volume is its own root).
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    wchar_t root[MAX_PATH + 1];
    const bool clusterKnown =
        GetVolumePathNameW(wide.c_str(), root, MAX_PATH + 1) &&
        GetDiskFreeSpaceW(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters);
    out.freeBytes = available.QuadPart;
    // Without it, 64 KiB: the largest cluster an ordinary NTFS volume has, so sizes round up too far,
    // never too little.
    out.blockSize = clusterKnown ? uint64_t{sectorsPerCluster} * bytesPerSector : uint64_t{64} << 10;
    if (out.blockSize == 0) out.blockSize = uint64_t{64} << 10;
    return true;
}

// The attributes are read by path without opening the file, which costs an update of thousands
// of files a round trip each to the file system (under Wine, several to its server). A link is a
// reparse point on Windows, so only a reparse point is opened to tell a link from a compressed or
// placeholder file. Wine shows a Unix link to a file as that file: there the size is the linked
// file's, which can only put the estimate of the room needed off by that much; every operation
// that reads or writes still refuses the link.
int64_t FileSizeAt(const std::string& path) {
    HeldPath held;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!held.Open(path) || !GetFileAttributesExW(held.wide().c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return -1;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && held.LastIsLink()) return -1;
    return static_cast<int64_t>(uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow);
}

}  // namespace orv
