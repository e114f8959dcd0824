#pragma once
// The host seam for the room on a disk: how much a volume has free, in what blocks it hands it
// out, and how large a file is, without opening it.

#include <cstdint>
#include <string>

namespace orv {

struct VolumeSpace {
    uint64_t freeBytes = 0;  // what this process may still write there
    uint64_t blockSize = 0;  // the unit in which files take room (Windows: the cluster)
};

// The volume that holds directory. False when the host cannot tell.
bool GetVolumeSpace(const std::string& directory, VolumeSpace& out);

// The length of the file at path, or -1 when there is none (or a directory stands there).
int64_t FileSizeAt(const std::string& path);

}  // namespace orv
