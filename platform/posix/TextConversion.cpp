// The conversions of platform/CodePage936.h by the C library's iconv.
#include <iconv.h>

#include <cerrno>

#include "platform/CodePage936.h"

namespace orv {
namespace {

bool Convert(const char* from, const char* to, const std::string& in, std::string& out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out.clear();
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char buffer[1024];
    bool ok = true;
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buffer, sizeof buffer - outLeft);
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            ok = false;  // an invalid or incomplete sequence: refuse rather than guess
            break;
        }
    }
    iconv_close(cd);
    return ok;
}

}  // namespace

bool Utf8ToCp936(const std::string& utf8, std::string& out) {
    return Convert("UTF-8", "CP936", utf8, out);
}

bool Cp936ToUtf8(const std::string& cp936, std::string& out) {
    return Convert("CP936", "UTF-8", cp936, out);
}

}  // namespace orv
