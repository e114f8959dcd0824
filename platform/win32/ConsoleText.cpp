#include "platform/ConsoleText.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/win32/WideText.h"

namespace orv {
namespace {

// A file or a pipe: the bytes with the system's line ends, as the run-time library's text mode
// would write them, but in one write. The library's text mode looks at the handle once for every
// character it writes, which under Wine is a round trip to its server each: a line of the update
// log took dozens.
bool WriteToFileOrPipe(HANDLE handle, const std::string& utf8) {
    std::string bytes;
    bytes.reserve(utf8.size() + 16);
    for (const char c : utf8) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    for (size_t done = 0; done < bytes.size();) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
        if (!WriteFile(handle, bytes.data() + done, piece, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return true;
}

// Whether handle is a console, asked of the system once per handle: the answer does not change
// while the program runs (it writes only to its standard output and error), and under Wine each
// question is a round trip to its server, once for every line of the update log.
bool IsConsole(HANDLE handle) {
    static std::mutex mutex;
    static std::map<HANDLE, bool> known;
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = known.find(handle);
    if (found != known.end()) return found->second;
    DWORD mode = 0;
    return known[handle] = GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

void WriteConsoleText(std::FILE* stream, const std::string& utf8) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (handle == INVALID_HANDLE_VALUE) {
        std::fputs(utf8.c_str(), stream);
        return;
    }
    std::fflush(stream);  // what the stream still holds comes first
    std::wstring wide;
    if (!IsConsole(handle) || !Utf8ToWide(utf8, wide)) {
        if (!WriteToFileOrPipe(handle, utf8)) std::fputs(utf8.c_str(), stream);
        return;
    }
    for (size_t done = 0; done < wide.size();) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 16384));
        if (!WriteConsoleW(handle, wide.data() + done, piece, &written, nullptr) || written == 0) return;
        done += written;
    }
}

}  // namespace orv
