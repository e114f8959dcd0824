/*
 * Steps through code page 936 text by whole characters, so that a trail byte is not taken for a
 * character of its own. Cp936CharLength decides each step; the searches and the comparison advance
 * by what it returns. The last two functions wrap the conversions for callers that need a text
 * back whatever the input.
 */
#include "platform/CodePage936.h"

#include <cstdio>
#include <cstdlib>

namespace orv {
namespace {

bool IsLeadByte(unsigned char c) {
    return c >= 0x81 && c <= 0xFE;
}
bool IsTrailByte(unsigned char c) {
    return c >= 0x40 && c <= 0xFE && c != 0x7F;
}

// The bytes 0x81 0x40 give 129 * 256 + 64 = 33088, above every single byte.
unsigned CharCode(const std::string& text, size_t pos, size_t length) {
    const auto first = static_cast<unsigned char>(text[pos]);
    if (length == 1) return first;
    return first * 256u + static_cast<unsigned char>(text[pos + 1]);
}

}  // namespace

size_t Cp936CharLength(const std::string& text, size_t pos) {
    // A lead byte at the end of the text, or before an invalid trail byte, counts as one byte, so
    // stepping always advances and never passes the end.
    if (pos + 1 < text.size() && IsLeadByte(static_cast<unsigned char>(text[pos])) &&
        IsTrailByte(static_cast<unsigned char>(text[pos + 1])))
        return 2;
    return 1;
}

size_t Cp936FindLastChar(const std::string& text, char c) {
    size_t found = std::string::npos;
    for (size_t pos = 0; pos < text.size();) {
        const size_t length = Cp936CharLength(text, pos);
        if (length == 1 && text[pos] == c) found = pos;
        pos += length;
    }
    return found;
}

size_t Cp936FindSubstring(const std::string& text, const std::string& needle) {
    // Adding on the left avoids the unsigned wrap that subtracting a longer needle's size would
    // cause.
    for (size_t pos = 0; pos + needle.size() <= text.size();) {
        if (text.compare(pos, needle.size(), needle) == 0) return pos;
        pos += Cp936CharLength(text, pos);
    }
    return std::string::npos;
}

int Cp936Compare(const std::string& a, const std::string& b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const size_t la = Cp936CharLength(a, i);
        const size_t lb = Cp936CharLength(b, j);
        const unsigned ca = CharCode(a, i, la);
        const unsigned cb = CharCode(b, j, lb);
        if (ca != cb) return ca < cb ? -1 : 1;
        i += la;
        j += lb;
    }
    // One text is a prefix of the other here, and the longer one sorts later.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

std::string Cp936ToUtf8ForDisplay(const std::string& cp936) {
    std::string utf8;
    if (Cp936ToUtf8(cp936, utf8)) return utf8;
    // The failed conversion may have left anything in utf8.
    utf8.clear();
    for (const char c : cp936)
        utf8 += static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : std::string("\xEF\xBF\xBD");
    return utf8;
}

std::string Gbk(const char* utf8Literal) {
    std::string out;
    if (!Utf8ToCp936(utf8Literal, out)) {
        // A literal of our own that does not convert is a mistake in the program itself.
        std::fprintf(stderr, "text has no code page 936 form: %s\n", utf8Literal);
        std::abort();
    }
    return out;
}

}  // namespace orv
