/*
 * Compares the free room of the client's volume with an estimate of what the update may take, and
 * words the refusal when the estimate is larger. CheckRoomForUpdate fills the UpdateRoom;
 * NoRoomText shows its byte counts through the same rounding functions the update log uses.
 */
#include "app/UpdateRoomCheck.h"

#include "engine/UpdateRoomEstimate.h"
#include "package/PackageMessages.h"
#include "package/PayloadOffsets.h"
#include "platform/CodePage936.h"
#include "platform/DiskSpace.h"

namespace orv {

UpdateRoom CheckRoomForUpdate(const PackageLocation& self, const std::vector<PatchEntry>& entries,
                              const std::string& installDir) {
    UpdateRoom room;
    VolumeSpace space;
    if (!GetVolumeSpace(installDir, space)) return room;
    const int32_t dataOffset = PayloadAreaStart(self.offset, static_cast<int32_t>(entries.size()));
    room.known = true;
    room.neededBytes = EstimateUpdateRoom(self.path, dataOffset, entries, installDir, space.blockSize);
    room.freeBytes = space.freeBytes;
    // Exactly enough room is accepted; only a larger need sets the refusal.
    if (room.neededBytes > room.freeBytes) room.refusal = NoRoomText(room.neededBytes, room.freeBytes);
    return room;
}

namespace {
constexpr uint64_t kMegabyte = uint64_t{1} << 20;
}

uint64_t NeededMegabytes(uint64_t neededBytes) {
    // Adding one byte less than a megabyte rounds up: 1,048,577 bytes give 2, while FreeMegabytes
    // gives 1 for them.
    return (neededBytes + kMegabyte - 1) / kMegabyte;
}

uint64_t FreeMegabytes(uint64_t freeBytes) {
    return freeBytes / kMegabyte;
}

std::string NoRoomText(uint64_t neededBytes, uint64_t freeBytes) {
    return UpdateFailedText(Gbk("磁盘空间不足，本次更新需要 ") +
                            std::to_string(NeededMegabytes(neededBytes)) +
                            Gbk(" MB 可用空间，客户端所在磁盘只剩 ") +
                            std::to_string(FreeMegabytes(freeBytes)) + Gbk(" MB，请清理磁盘后重试。"));
}

}  // namespace orv
