#pragma once
// Virus scanners and indexers open a freshly written file for a moment. A rename or delete that
// meets such a reader fails with a sharing or lock violation, although the same call succeeds a
// moment later. The operations that replace, rename or delete a file are retried while they fail
// that way, with short growing pauses, for at most kTransientRetryBudgetMs in all; then the last
// failure stands.

#include <windows.h>

#include <functional>
#include <string>

namespace orv {

// About three seconds: longer than a scanner's look at a file of the client's sizes (seen in
// tens to hundreds of milliseconds), short enough that a file held for good (a running game)
// costs the player little before it is listed as failed.
inline constexpr DWORD kTransientRetryBudgetMs = 3000;

// Runs operation (a Win32 call that sets the last error when it returns false) until it succeeds,
// fails for another reason, or the budget is spent. path is the file the operation works on: an
// access-denied failure is retried only while that file is pending deletion or may be held open
// (neither read-only nor a directory).
bool RetryWhileHeld(const std::function<BOOL()>& operation, const std::wstring& path);

}  // namespace orv
