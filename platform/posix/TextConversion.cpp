// The conversions of platform/CodePage936.h by the C library's iconv.
#include <iconv.h>

#include <algorithm>
#include <cerrno>

#include "platform/CodePage936.h"

namespace orv {
namespace {

// Both encodings keep the bytes below 0x80 as ASCII, and most names of a client are ASCII: such
// a text is the same in both, and needs no converter.
bool IsAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// One converter of each direction for each thread, opened at its first use: opening one looks
// the conversion up anew, and every file operation converts its path.
class Converter {
  public:
    Converter(const char* from, const char* to) : cd_(iconv_open(to, from)) {}
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    bool Convert(const std::string& in, std::string& out) {
        if (!ok()) return false;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        out.clear();
        char* inPtr = const_cast<char*>(in.data());
        size_t inLeft = in.size();
        char buffer[1024];
        while (inLeft > 0) {
            char* outPtr = buffer;
            size_t outLeft = sizeof buffer;
            const size_t rc = iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
            out.append(buffer, sizeof buffer - outLeft);
            // An invalid or incomplete sequence: refuse rather than guess.
            if (rc == static_cast<size_t>(-1) && errno != E2BIG) return false;
        }
        return true;
    }

  private:
    iconv_t cd_;
};

}  // namespace

bool Utf8ToCp936(const std::string& utf8, std::string& out) {
    if (IsAscii(utf8)) {
        out = utf8;
        return true;
    }
    thread_local Converter converter("UTF-8", "CP936");
    return converter.Convert(utf8, out);
}

bool Cp936ToUtf8(const std::string& cp936, std::string& out) {
    if (IsAscii(cp936)) {
        out = cp936;
        return true;
    }
    thread_local Converter converter("CP936", "UTF-8");
    return converter.Convert(cp936, out);
}

}  // namespace orv
