#pragma once
// The dialog's texts are Chinese. On a system whose dialog font has no Chinese characters (an
// English Windows without font linking, for one) they would show as boxes; the controls then
// get a font of the same size that has them.

#include <windows.h>

namespace orv {

// A font for the dialog's controls when their own font lacks Chinese characters and the
// system has a font that holds them; null when nothing needs to change. The caller applies it
// with ApplyDialogFont and deletes it when the window is gone.
HFONT MakeChineseDialogFont(HWND dialog);

void ApplyDialogFont(HWND dialog, HFONT font);

}  // namespace orv
