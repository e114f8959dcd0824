#include "package/EntryNames.h"

#include "platform/CodePage936.h"

namespace orv {

bool IsPlainRelativePath(const std::string& name) {
    if (name.empty()) return false;
    std::string component;
    bool first = true;
    for (size_t pos = 0; pos <= name.size();) {
        const size_t length = pos < name.size() ? Cp936CharLength(name, pos) : 1;
        const bool end = pos == name.size();
        const bool separator = !end && length == 1 && (name[pos] == '\\' || name[pos] == '/');
        if (!end && length == 1 && name[pos] == ':') return false;  // a drive, or a stream of a file
        if (end || separator) {
            if (first && separator && component.empty()) return false;  // rooted
            if (component == "..") return false;
            component.clear();
            first = false;
        } else {
            component.append(name, pos, length);
        }
        pos += length;
    }
    return true;
}

}  // namespace orv
