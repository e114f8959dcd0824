#pragma once
// Texts of the system are byte strings in code page 936 (GBK). A character is one byte, or a
// lead byte 0x81-0xFE followed by a trail byte 0x40-0xFE other than 0x7F. Trail bytes overlap
// ASCII ('\\' is 0x5C, '_' is 0x5F), so every search for a single character steps through the
// text character by character with the helpers below and never scans bytes.

#include <cstddef>
#include <string>

namespace orv {

// Length in bytes (1 or 2) of the character that starts at pos. pos must be inside the text.
size_t Cp936CharLength(const std::string& text, size_t pos);

// Position of the last character equal to the single-byte character c, or npos.
size_t Cp936FindLastChar(const std::string& text, char c);

// Position of the first occurrence of needle that starts on a character boundary, or npos.
// An empty needle is found at 0.
size_t Cp936FindSubstring(const std::string& text, const std::string& needle);

// Compares two texts character by character; a double-byte character counts as the 16-bit
// value lead * 256 + trail. Returns 0 when equal, negative or positive like strcmp otherwise.
int Cp936Compare(const std::string& a, const std::string& b);

// Conversions between UTF-8 and code page 936. False when the input does not convert;
// out is then unspecified.
bool Utf8ToCp936(const std::string& utf8, std::string& out);
bool Cp936ToUtf8(const std::string& cp936, std::string& out);
// The UTF-8 form of a text from outside (a name in a package) for a file people and tools read:
// a text that does not convert keeps its ASCII and shows each other byte as U+FFFD, so that the
// file stays valid UTF-8.
std::string Cp936ToUtf8ForDisplay(const std::string& cp936);

// The code page 936 form of a fixed UTF-8 text of the program. Only for literals written in
// the source, which always convert; the tests pin their bytes.
std::string Gbk(const char* utf8Literal);

}  // namespace orv
