#include "platform/ConsoleText.h"

#include <io.h>
#include <windows.h>

#include <algorithm>

#include "platform/win32/WideText.h"

namespace orv {

void WriteConsoleText(std::FILE* stream, const std::string& utf8) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    std::wstring wide;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode) || !Utf8ToWide(utf8, wide)) {
        std::fputs(utf8.c_str(), stream);
        return;
    }
    std::fflush(stream);  // what the stream still holds comes first
    for (size_t done = 0; done < wide.size();) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 16384));
        if (!WriteConsoleW(handle, wide.data() + done, piece, &written, nullptr) || written == 0) return;
        done += written;
    }
}

}  // namespace orv
