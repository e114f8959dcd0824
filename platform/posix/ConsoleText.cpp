/*
 * Passes text to the stream unconverted, stopping at the first NUL byte.
 */
#include "platform/ConsoleText.h"

namespace orv {

void WriteConsoleText(std::FILE* stream, const std::string& utf8) {
    std::fputs(utf8.c_str(), stream);
}

}  // namespace orv
