#include "tools/StubSlot.h"

#include <algorithm>
#include <cstring>

#include "resources/PackageOffsetSlot.h"

namespace orv {

bool FillPackageOffsetSlot(std::vector<uint8_t>& stub, int64_t packageOffset, std::string& error) {
    static const char kMarker[] = "ORVANTA-PACKAGE-OFFSET-SLOT";
    const auto* marker = reinterpret_cast<const uint8_t*>(kMarker);
    const size_t markerLength = sizeof kMarker - 1;

    auto found = std::search(stub.begin(), stub.end(), marker, marker + markerLength);
    if (found == stub.end()) {
        error = "the stub has no package offset slot";
        return false;
    }
    if (std::search(found + 1, stub.end(), marker, marker + markerLength) != stub.end()) {
        error = "the stub holds the package offset slot marker more than once";
        return false;
    }
    const size_t at = static_cast<size_t>(found - stub.begin());
    if (stub.size() - at < kPackageOffsetSlotSize) {
        error = "the package offset slot is cut short at the end of the stub";
        return false;
    }
    const std::string text = std::to_string(packageOffset);
    std::memset(stub.data() + at, 0, kPackageOffsetSlotSize);
    std::memcpy(stub.data() + at, text.data(), text.size());
    return true;
}

}  // namespace orv
