#pragma once
// The colours the patcher's window paints with itself: the information box's background and
// text, and the etched separator above the button row. The window has a look of its own (a
// white information box, a grey line over a white one); a player who has turned on high contrast
// gets the colours of the theme instead, so that the box and the line show in the colours the
// player can read. Host-free, so that the choice is tested without a window; the Windows dialog
// reads the system's state and paints with the result.

#include <cstdint>

namespace orv {

// A colour as Windows gives one (a COLORREF): 0x00BBGGRR.
using RgbColour = uint32_t;

constexpr RgbColour MakeRgbColour(uint8_t red, uint8_t green, uint8_t blue) {
    return RgbColour{red} | RgbColour{green} << 8 | RgbColour{blue} << 16;
}

// The theme's colours the window may take, by their roles in the system's colour table.
struct SystemColours {
    RgbColour window = 0;      // the background of fields and boxes (COLOR_WINDOW)
    RgbColour windowText = 0;  // text on that background (COLOR_WINDOWTEXT)
    RgbColour buttonFace = 0;  // the dialog's own background (COLOR_BTNFACE)
    RgbColour buttonText = 0;  // text and lines on the dialog's background (COLOR_BTNTEXT)
};

struct DialogColours {
    RgbColour informationBackground = 0;
    // False: the information box draws its text as it does by default, in the system's colours.
    bool setsInformationText = false;
    RgbColour informationText = 0;
    RgbColour separatorLine = 0;       // the upper line of the separator
    RgbColour separatorHighlight = 0;  // the line just below it
};

DialogColours ChooseDialogColours(bool highContrast, const SystemColours& system);

}  // namespace orv
