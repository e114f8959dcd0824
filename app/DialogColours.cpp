#include "app/DialogColours.h"

namespace orv {

DialogColours ChooseDialogColours(bool highContrast, const SystemColours& system) {
    DialogColours colours;
    if (!highContrast) {
        // The window's own look, whatever the theme.
        colours.informationBackground = MakeRgbColour(255, 255, 255);
        colours.separatorLine = MakeRgbColour(160, 160, 160);
        colours.separatorHighlight = MakeRgbColour(255, 255, 255);
        return colours;
    }
    // The box is read-only but holds text to be read: the colours of a field, and its text set
    // with them, since the theme's text colour may be the white that the box's own look had as
    // background. The separator is one line in the colour the theme gives text on the dialog's
    // background; its highlight vanishes into that background, as an etched look means nothing
    // in two colours.
    colours.informationBackground = system.window;
    colours.setsInformationText = true;
    colours.informationText = system.windowText;
    colours.separatorLine = system.buttonText;
    colours.separatorHighlight = system.buttonFace;
    return colours;
}

}  // namespace orv
