#pragma once
// Linux: how several files that the update wrote reach the disk together (FlushFilesToDisk).

#include <vector>

namespace orv {

// Flushes each open file's data, with what is needed to read it back, to the disk; fds[i] < 0 is
// skipped. flushed[i] tells whether fds[i] reached the disk.
//
// Two ways, both durable for every file. When the system holds little unwritten data besides
// these files, one flush of each file system that holds them (syncfs) is quickest: a few
// thousand files in one commit. When other programs have much unwritten (a download, a copy),
// that flush would wait for all of it, so the files are flushed one by one, side by side.
void FlushOpenFiles(const std::vector<int>& fds, std::vector<bool>& flushed);

// The two ways, each on its own (flushed has fds.size() entries, false on entry).
void FlushByFileSystems(const std::vector<int>& fds, std::vector<bool>& flushed);
void FlushSideBySide(const std::vector<int>& fds, std::vector<bool>& flushed);

}  // namespace orv
