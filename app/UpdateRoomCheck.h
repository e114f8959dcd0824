#pragma once
// Before the first write of an update: whether the client's volume has room for all of it. A
// player whose disk is nearly full learns it here, with nothing changed, not when a write fails
// after minutes of work.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "package/PackageReader.h"

namespace orv {

struct UpdateRoom {
    bool known = false;  // the host told the free room, and the need was estimated
    uint64_t neededBytes = 0;
    uint64_t freeBytes = 0;
    // The text to show when the volume has less room free than the update may take; nothing
    // when it has enough. Nothing, too, when the host cannot tell the free room: the update then
    // goes on, and a write that fails is handled as any other.
    std::optional<std::string> refusal;
};

// The room on the volume that holds installDir, and the room the update of entries (the table of
// the package at self) may take.
UpdateRoom CheckRoomForUpdate(const PackageLocation& self, const std::vector<PatchEntry>& entries,
                              const std::string& installDir);

// Whole MB (1,048,576 bytes) as the refusal and the update log show them: the need rounded up,
// the free room rounded down, so that the first is always the larger.
uint64_t NeededMegabytes(uint64_t neededBytes);
uint64_t FreeMegabytes(uint64_t freeBytes);

// "非常抱歉，更新失败，磁盘空间不足，本次更新需要 N MB 可用空间，客户端所在磁盘只剩 M MB，请清理磁盘后重试。"
// The need rounded up and the free room rounded down to whole MB (1,048,576 bytes), so that the
// first is always the larger.
std::string NoRoomText(uint64_t neededBytes, uint64_t freeBytes);

}  // namespace orv
