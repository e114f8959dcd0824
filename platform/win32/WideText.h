#pragma once
// Texts between the program's byte strings and Windows' UTF-16. Code page 936 is named
// explicitly, never the system's ANSI code page, so the patcher behaves the same on every
// system locale. A text that does not convert is refused, never replaced by look-alikes.

#include <string>

namespace orv {

bool Cp936ToWide(const std::string& cp936, std::wstring& wide);
bool WideToCp936(const std::wstring& wide, std::string& cp936);
bool Utf8ToWide(const std::string& utf8, std::wstring& wide);
bool WideToUtf8(const std::wstring& wide, std::string& utf8);

// For texts that must arrive somewhere even when part of them does not convert: on screen,
// bytes that are not code page 936 show as the system's substitute character; in the internal
// form, each character without a code page 936 form becomes one '?', which no Windows file
// name holds and which takes part in no match.
std::wstring Cp936ToWideForDisplay(const std::string& cp936);
std::string WideToCp936OrQuestionMarks(const std::wstring& wide);

// The text in capitals by the invariant locale's rules, the same on every system (and close to
// the table by which NTFS matches names without regard to case). The text as it is when the
// system cannot map it.
std::wstring ToUpperInvariant(const std::wstring& wide);

}  // namespace orv
