/*
 * Writes the package offset as decimal text into the slot of a stub held in memory. The stub's own
 * header decides between the two slot layouts, and both are found by searching for the marker.
 * Filling overwrites the marker, so a stub can be filled only once. The buffer never changes its
 * length, which keeps an offset taken from its size correct.
 */
#include "tools/StubSlot.h"

#include <algorithm>
#include <cstring>

#include "base/ByteOrder.h"
#include "resources/PackageOffsetSlot.h"

namespace orv {
namespace {

constexpr char kMarker[] = ORVANTA_PACKAGE_OFFSET_SLOT_MARKER;
constexpr size_t kSlotCharacters = kPackageOffsetSlotSize - 1;  // what the string loader gives back

// Where the one occurrence of pattern starts in stub, or an error.
bool FindOnce(const std::vector<uint8_t>& stub, const std::vector<uint8_t>& pattern, size_t& at,
              std::string& error) {
    auto found = std::search(stub.begin(), stub.end(), pattern.begin(), pattern.end());
    if (found == stub.end()) {
        error = "the stub has no package offset slot";
        return false;
    }
    // Starts one byte after the first hit, so that even an overlapping second one is noticed; with
    // two, there is no telling which is the slot.
    if (std::search(found + 1, stub.end(), pattern.begin(), pattern.end()) != stub.end()) {
        error = "the stub holds the package offset slot marker more than once";
        return false;
    }
    at = static_cast<size_t>(found - stub.begin());
    return true;
}

// Clears the whole slot, marker included, before writing the digits at its start: 51200 gives five
// digits and 59 zero bytes. A 64-bit number takes at most 20 characters, so the text fits.
bool FillPosixSlot(std::vector<uint8_t>& stub, const std::string& text, std::string& error) {
    size_t at = 0;
    // The array's closing zero is left out of the pattern.
    if (!FindOnce(stub, std::vector<uint8_t>(kMarker, kMarker + sizeof kMarker - 1), at, error)) return false;
    if (stub.size() - at < kPackageOffsetSlotSize) {
        error = "the package offset slot is cut short at the end of the stub";
        return false;
    }
    std::memset(stub.data() + at, 0, kPackageOffsetSlotSize);
    std::memcpy(stub.data() + at, text.data(), text.size());
    return true;
}

bool FillWindowsSlot(std::vector<uint8_t>& stub, const std::string& text, std::string& error) {
    std::vector<uint8_t> marker;
    // Widens the marker to UTF-16LE, a zero byte after each character.
    for (const char* c = kMarker; *c != '\0'; ++c) {
        marker.push_back(static_cast<uint8_t>(*c));
        marker.push_back(0);
    }
    size_t at = 0;
    if (!FindOnce(stub, marker, at, error)) return false;
    // A string table entry is its length in characters, then the characters.
    if (at < 2 || (stub[at - 2] | stub[at - 1] << 8) != kSlotCharacters ||
        stub.size() - at < 2 * kSlotCharacters) {
        // Also reached when fewer than two bytes precede the marker, where no length could stand.
        // The length is read low byte first, so 63 is stored as 3F 00.
        error = "the package offset slot is not a string resource of 63 characters";
        return false;
    }
    // The length before the characters stays as it is, so all 63 are rewritten: 51200 becomes five
    // digits and 58 blanks.
    for (size_t i = 0; i < kSlotCharacters; ++i) {
        stub[at + 2 * i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
        stub[at + 2 * i + 1] = 0;
    }
    return true;
}

}  // namespace

bool IsWindowsStub(const std::vector<uint8_t>& stub) {
    // At least 0x40 bytes are needed for the four-byte field at 0x3C to lie within the buffer.
    if (stub.size() < 0x40 || stub[0] != 'M' || stub[1] != 'Z') return false;
    const uint32_t peHeader = ReadLe32(stub.data() + 0x3C);
    // The subtraction cannot wrap after the size check above, and the bound leaves room for the
    // four signature bytes.
    return peHeader <= stub.size() - 4 && std::memcmp(stub.data() + peHeader, "PE\0\0", 4) == 0;
}

std::string PatcherExtension(const std::vector<uint8_t>& stub) {
    return IsWindowsStub(stub) ? ".exe" : ".run";
}

bool FillPackageOffsetSlot(std::vector<uint8_t>& stub, int64_t packageOffset, std::string& error) {
    const std::string text = std::to_string(packageOffset);
    return IsWindowsStub(stub) ? FillWindowsSlot(stub, text, error) : FillPosixSlot(stub, text, error);
}

}  // namespace orv
