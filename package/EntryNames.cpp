#include "package/EntryNames.h"

#include <cstring>

#include "platform/CodePage936.h"

namespace orv {
namespace {

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Windows opens a device for these names whatever follows the first dot, and whatever blanks
// stand before it. (The superscript digits that Windows also takes after COM and LPT have no
// code page 936 form, so no name of ours can hold them.)
bool IsDeviceName(const std::string& component) {
    std::string stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = AsciiUpper(c);
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : kDevices)
        if (stem == device) return true;
    const bool numbered = stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0);
    return numbered && stem[3] >= '0' && stem[3] <= '9';
}

bool IsForbiddenCharacter(char c) {
    return static_cast<unsigned char>(c) < 0x20 || std::strchr("<>:\"|?*", c) != nullptr;
}

EntryNameFault CheckComponent(const std::string& component) {
    if (component == "..") return EntryNameFault::ParentComponent;
    if (component.empty()) return EntryNameFault::None;  // "a\\b" or "a\\": Windows takes a doubled separator as one
    if (component.back() == '.' || component.back() == ' ') return EntryNameFault::TrailingDotOrSpace;
    if (IsDeviceName(component)) return EntryNameFault::DeviceName;
    return EntryNameFault::None;
}

}  // namespace

EntryNameFault CheckEntryName(const std::string& name) {
    if (name.empty()) return EntryNameFault::Empty;
    std::string component;
    bool first = true;
    for (size_t pos = 0; pos <= name.size();) {
        const size_t length = pos < name.size() ? Cp936CharLength(name, pos) : 1;
        const bool end = pos == name.size();
        const bool separator = !end && length == 1 && (name[pos] == '\\' || name[pos] == '/');
        // ':' names a drive or a stream of a file; the others Windows cannot hold in a name.
        if (!end && length == 1 && IsForbiddenCharacter(name[pos])) return EntryNameFault::ForbiddenCharacter;
        if (end || separator) {
            if (first && separator && component.empty()) return EntryNameFault::Rooted;
            const EntryNameFault fault = CheckComponent(component);
            if (fault != EntryNameFault::None) return fault;
            component.clear();
            first = false;
        } else {
            component.append(name, pos, length);
        }
        pos += length;
    }
    return EntryNameFault::None;
}

bool IsSafeEntryName(const std::string& name) {
    return CheckEntryName(name) == EntryNameFault::None;
}

}  // namespace orv
