#pragma once
// The colours the window paints with itself (see app/DialogColours.h), chosen from the system's
// state when the window starts and again whenever the theme's colours or high contrast change,
// with the brush of the information box that goes with them.

#include <windows.h>

#include "app/DialogColours.h"

namespace orv {

class DialogPalette {
  public:
    DialogPalette() = default;
    DialogPalette(const DialogPalette&) = delete;
    DialogPalette& operator=(const DialogPalette&) = delete;
    ~DialogPalette();

    // Reads whether high contrast is on and the theme's colours, and chooses again.
    void Refresh();
    const DialogColours& Colours() const { return colours_; }
    // The answer to the information box's WM_CTLCOLOR message: its brush, with the text's colours
    // set into dc where the choice sets them.
    HBRUSH ColourInformationBox(HDC dc) const;

  private:
    DialogColours colours_ = ChooseDialogColours(false, {});
    HBRUSH informationBrush_ = nullptr;  // of the information box's background; null before the first Refresh
};

}  // namespace orv
