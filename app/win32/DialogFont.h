#pragma once
// The dialog's texts are Chinese. On a system whose dialog font has no Chinese characters (an
// English Windows without font linking, for one) they would show as boxes; the controls then
// get a font of the same size that has them. Whether a font has them is decided by whether it
// renders the texts, whatever the system links behind it.

#include <windows.h>

namespace orv {

// Looks at the controls' font and, where it lacks Chinese characters and the system has a font
// of that size that holds them, hands the controls such a font. Called at initialisation and
// after each change of scale, when the dialog manager has given the controls rescaled fonts of
// their own. fallback is the font last handed out (null when none): replaced, it is deleted;
// the caller deletes the last one when the window is gone.
void UpdateChineseDialogFont(HWND dialog, HFONT& fallback);

}  // namespace orv
