/*
 * Keeps the dialog's colours and the information box's brush as a matching pair: Refresh replaces
 * both or neither, and ColourInformationBox answers from them.
 */
#include "app/win32/DialogPalette.h"

#include "app/win32/HighContrast.h"

namespace orv {

DialogPalette::~DialogPalette() {
    if (informationBrush_ != nullptr) DeleteObject(informationBrush_);
}

void DialogPalette::Refresh() {
    SystemColours system;
    system.window = GetSysColor(COLOR_WINDOW);
    system.windowText = GetSysColor(COLOR_WINDOWTEXT);
    system.buttonFace = GetSysColor(COLOR_BTNFACE);
    system.buttonText = GetSysColor(COLOR_BTNTEXT);
    const DialogColours chosen = ChooseDialogColours(IsHighContrastOn(), system);
    // Created before the old brush is deleted, so that a failure leaves informationBrush_ pointing
    // at a live one.
    HBRUSH brush = CreateSolidBrush(chosen.informationBackground);
    if (brush == nullptr) return;  // the colours before stay, with their brush
    if (informationBrush_ != nullptr) DeleteObject(informationBrush_);
    informationBrush_ = brush;
    colours_ = chosen;
}

HBRUSH DialogPalette::ColourInformationBox(HDC dc) const {
    if (colours_.setsInformationText) {
        SetTextColor(dc, colours_.informationText);
        SetBkColor(dc, colours_.informationBackground);
    }
    // Also reached when no Refresh has yet managed to create a brush; a stock object needs no
    // deletion, so the destructor can ignore it.
    if (informationBrush_ == nullptr) return static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    return informationBrush_;
}

}  // namespace orv
