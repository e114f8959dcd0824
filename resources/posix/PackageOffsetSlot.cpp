#include "resources/PackageOffsetSlot.h"

namespace orv {

// The only place the marker is written in the patcher: a builder expects to find it exactly
// once in the stub. volatile, so that the compiler reads the bytes of the file as they are
// after a builder has filled them, instead of folding in the marker.
extern volatile const char kPackageOffsetSlot[kPackageOffsetSlotSize];
volatile const char kPackageOffsetSlot[kPackageOffsetSlotSize] = ORVANTA_PACKAGE_OFFSET_SLOT_MARKER;

std::string ReadPackageOffsetSlot() {
    std::string text;
    for (size_t i = 0; i + 1 < kPackageOffsetSlotSize; ++i) {
        const char c = kPackageOffsetSlot[i];
        if (c == '\0') break;
        text += c;
    }
    return text;
}

}  // namespace orv
