#pragma once
// What the patcher's window paints itself: the etched line above the button row and the
// picture in the left margin.

#include <windows.h>

#include "app/DialogColours.h"

namespace orv {

// Paints into the client area of the dialog; margin is bitmap 130 (may be null). The separator
// takes its two colours from colours.
void PaintMarginAndSeparator(HWND dialog, HDC dc, HBITMAP margin, const DialogColours& colours);

}  // namespace orv
