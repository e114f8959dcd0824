/*
 * Builds dump file names in two stages. The std::string helpers allocate, and put folder, program
 * name and build tag into a prefix. FormatDumpFileName then adds address and time using only the
 * stack and the caller's buffer.
 */
#include "app/CrashDump.h"

#include <cstdio>

#include "platform/CodePage936.h"

namespace orv {

const char DumpDirectory[] = "";
DumpKind DumpType = DumpWithFullMemory;
uint32_t WaitForDumpMs = 200000;

std::string MakeVersionTag() {
    char tag[32];
    std::snprintf(tag, sizeof tag, "VER%d.%d.%02d%02d%d", 0, 873, 12, 21, 1);
    return tag;
}

bool FormatDumpFileName(char* out, size_t size, const char* prefix, uintptr_t faultAddress,
                        const std::tm& localTime) {
    char first[260];
    int length = std::snprintf(first, sizeof first, "%s-%jx", prefix, static_cast<uintmax_t>(faultAddress));
    // snprintf returns the length it needed without the terminator, so 260 or more means the text
    // was cut.
    if (length < 0 || static_cast<size_t>(length) >= sizeof first) return false;
    length = std::snprintf(out, size, "%s%d-%02d-%02d-%02d-%02d.dmp", first, localTime.tm_year + 1900,
                           localTime.tm_mon + 1, localTime.tm_mday, localTime.tm_hour, localTime.tm_min);
    return length >= 0 && static_cast<size_t>(length) < size;
}

std::string ProgramNameOf(const std::string& executablePath) {
    const size_t slash = Cp936FindLastChar(executablePath, '\\');
    std::string name = slash == std::string::npos ? executablePath : executablePath.substr(slash + 1);
    // Searched after the folder is removed, so a dot in a folder name cannot cut the path;
    // "a.b.exe" gives "a.b".
    const size_t dot = Cp936FindLastChar(name, '.');
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

std::string DumpFolderOf(const std::string& executablePath) {
    if (DumpDirectory[0] != '\0') return DumpDirectory;
    const size_t slash = Cp936FindLastChar(executablePath, '\\');
    // The backslash stays because DumpNamePrefix adds no separator: "C:\G\p.exe" gives "C:\G\",
    // then "C:\G\pVER0.873.12211".
    return slash == std::string::npos ? std::string() : executablePath.substr(0, slash + 1);
}

std::string DumpNamePrefix(const std::string& folder, const std::string& executablePath) {
    return folder + ProgramNameOf(executablePath) + MakeVersionTag();
}

}  // namespace orv
