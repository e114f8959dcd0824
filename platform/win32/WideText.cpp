/*
 * Converts between UTF-16 and byte strings in code page 936 or UTF-8. ToWide and FromWide do the
 * strict work in two passes, one to measure and one to convert, and return false for text that has
 * no exact counterpart; the byte-to-byte conversions chain them through UTF-16. The two lenient
 * functions put substitutes in place of what does not convert.
 */
#include "platform/win32/WideText.h"

#include <windows.h>

#include "platform/CodePage936.h"

namespace orv {
namespace {

constexpr UINT kCodePage936 = 936;

// The length is passed explicitly, so zeros inside the text are converted too and no terminator is
// added. The output is meaningful only after true.
bool ToWide(UINT codePage, const std::string& text, std::wstring& wide) {
    wide.clear();
    if (text.empty()) return true;  // the system calls take an empty input as an error
    const int length = static_cast<int>(text.size());
    const int needed = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (needed <= 0) return false;
    wide.resize(static_cast<size_t>(needed));
    return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), needed) ==
           needed;
}

bool FromWide(UINT codePage, const std::wstring& wide, std::string& text) {
    text.clear();
    if (wide.empty()) return true;
    const int length = static_cast<int>(wide.size());
    // UTF-8 reports unpaired surrogates through the flag; code page 936 through the default
    // character, which the UTF-8 conversion does not accept.
    const DWORD flags = codePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* usedDefaultOut = codePage == CP_UTF8 ? nullptr : &usedDefault;
    const int needed =
        WideCharToMultiByte(codePage, flags, wide.data(), length, nullptr, 0, nullptr, usedDefaultOut);
    // The measuring pass already reports a character without a counterpart, so such text is
    // refused before anything is written. Without WC_NO_BEST_FIT_CHARS a look-alike could be
    // chosen and usedDefault would stay false.
    if (needed <= 0 || usedDefault) return false;
    text.resize(static_cast<size_t>(needed));
    return WideCharToMultiByte(codePage, flags, wide.data(), length, text.data(), needed, nullptr,
                               usedDefaultOut) == needed &&
           !usedDefault;
}

}  // namespace

bool Cp936ToWide(const std::string& cp936, std::wstring& wide) {
    return ToWide(kCodePage936, cp936, wide);
}

bool WideToCp936(const std::wstring& wide, std::string& cp936) {
    return FromWide(kCodePage936, wide, cp936);
}

bool Utf8ToWide(const std::string& utf8, std::wstring& wide) {
    return ToWide(CP_UTF8, utf8, wide);
}

bool WideToUtf8(const std::wstring& wide, std::string& utf8) {
    return FromWide(CP_UTF8, wide, utf8);
}

std::wstring Cp936ToWideForDisplay(const std::string& cp936) {
    std::wstring wide;
    if (cp936.empty()) return wide;
    const int length = static_cast<int>(cp936.size());
    // Without MB_ERR_INVALID_CHARS, bad bytes are substituted where ToWide would fail.
    const int needed = MultiByteToWideChar(kCodePage936, 0, cp936.data(), length, nullptr, 0);
    if (needed <= 0) return wide;
    wide.resize(static_cast<size_t>(needed));
    MultiByteToWideChar(kCodePage936, 0, cp936.data(), length, wide.data(), needed);
    return wide;
}

std::string WideToCp936OrQuestionMarks(const std::wstring& wide) {
    std::string text;
    if (WideToCp936(wide, text)) return text;
    text.clear();
    // Reached only when the text as a whole did not convert; each character is now tried alone. An
    // 'a', a surrogate pair and a 'b' are four units and give "a?b".
    for (size_t i = 0; i < wide.size();) {
        // A surrogate pair is one character, and has no code page 936 form.
        const bool pair = IS_HIGH_SURROGATE(wide[i]) && i + 1 < wide.size() && IS_LOW_SURROGATE(wide[i + 1]);
        std::string one;
        text += !pair && WideToCp936(wide.substr(i, 1), one) ? one : "?";
        i += pair ? 2 : 1;
    }
    return text;
}

// The conversions of platform/CodePage936.h, through UTF-16.
bool Utf8ToCp936(const std::string& utf8, std::string& out) {
    std::wstring wide;
    // If the first step fails, out keeps its old content; if the second does, that content is
    // already gone.
    return Utf8ToWide(utf8, wide) && WideToCp936(wide, out);
}

bool Cp936ToUtf8(const std::string& cp936, std::string& out) {
    std::wstring wide;
    return Cp936ToWide(cp936, wide) && WideToUtf8(wide, out);
}

std::wstring ToUpperInvariant(const std::wstring& wide) {
    if (wide.empty()) return wide;
    std::wstring upper(wide.size(), L'\0');
    const int length =
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()),
                      upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0);
    // The buffer is as long as the input. A result that did not fit would fail the call, and the
    // text then comes back unchanged.
    if (length <= 0) return wide;
    upper.resize(static_cast<size_t>(length));
    return upper;
}

}  // namespace orv
