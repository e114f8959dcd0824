// The window's colours: its own look unless the player has turned on high contrast, and then
// each of the theme's colours in its place.
#include <gtest/gtest.h>

#include "app/DialogColours.h"

namespace orv {
namespace {

TEST(DialogColoursTest, TheWindowsOwnLookUnlessHighContrastIsOn) {
    const RgbColour white = MakeRgbColour(255, 255, 255);
    const RgbColour black = MakeRgbColour(0, 0, 0);
    const RgbColour grey = MakeRgbColour(160, 160, 160);
    // Four colours apart from each other and from the window's own, so that a role taken from
    // the wrong place shows.
    const SystemColours distinct = {MakeRgbColour(1, 2, 3), MakeRgbColour(4, 5, 6), MakeRgbColour(7, 8, 9),
                                    MakeRgbColour(10, 11, 12)};
    const SystemColours highContrastBlack = {black, white, black, white};
    struct Case {
        const char* what;
        bool highContrast;
        SystemColours system;
        DialogColours expected;  // background, sets text, text, separator line, separator highlight
    } cases[] = {
        {"off, with a dark theme's colours", false, highContrastBlack, {white, false, 0, grey, white}},
        {"off, with any colours", false, distinct, {white, false, 0, grey, white}},
        {"on, High Contrast Black", true, highContrastBlack, {black, true, white, white, black}},
        {"on: the box as a field, the line as text on the dialog",
         true,
         distinct,
         {distinct.window, true, distinct.windowText, distinct.buttonText, distinct.buttonFace}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DialogColours chosen = ChooseDialogColours(c.highContrast, c.system);
        EXPECT_EQ(chosen.informationBackground, c.expected.informationBackground);
        EXPECT_EQ(chosen.setsInformationText, c.expected.setsInformationText);
        if (c.expected.setsInformationText) {
            EXPECT_EQ(chosen.informationText, c.expected.informationText);
        }
        EXPECT_EQ(chosen.separatorLine, c.expected.separatorLine);
        EXPECT_EQ(chosen.separatorHighlight, c.expected.separatorHighlight);
    }
}

// The colours reach Windows as COLORREF values: red in the low byte.
TEST(DialogColoursTest, AColourIsRedGreenBlueFromTheLowByte) {
    EXPECT_EQ(MakeRgbColour(0x12, 0x34, 0x56), 0x00563412u);
}

}  // namespace
}  // namespace orv
