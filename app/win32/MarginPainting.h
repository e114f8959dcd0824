#pragma once
// What the patcher's window paints itself: the etched line above the button row and the
// picture in the left margin.

#include <windows.h>

namespace orv {

// Paints into the client area of the dialog; margin is bitmap 130 (may be null).
void PaintMarginAndSeparator(HWND dialog, HDC dc, HBITMAP margin);

}  // namespace orv
