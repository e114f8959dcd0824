#include "app/win32/MarginPainting.h"

namespace orv {
namespace {

// The places below are pixels of the window as it is laid out with its 8-point font at 96 dots
// per inch, where a dialog unit is 6/4 pixels across and 13/8 pixels down. At other sizes of
// the dialog font (another DPI, another system font) they are scaled by the window's own
// dialog units, so that they stay where the controls around them are.
constexpr int kReferenceBaseX = 6;
constexpr int kReferenceBaseY = 13;

constexpr int kSeparatorY = 324;
constexpr int kSeparatorWidth = 601;
constexpr int kMarginLeft = 8;
constexpr int kMarginTop = 11;
constexpr int kMarginWidth = 98;
constexpr int kMarginHeight = 303;

struct Scale {
    int baseX;
    int baseY;
    int X(int reference) const { return MulDiv(reference, baseX, kReferenceBaseX); }
    int Y(int reference) const { return MulDiv(reference, baseY, kReferenceBaseY); }
};

Scale DialogScale(HWND dialog) {
    RECT units = {0, 0, 4, 8};  // one average character: the base units in pixels
    if (!MapDialogRect(dialog, &units)) return {kReferenceBaseX, kReferenceBaseY};
    return {units.right, units.bottom};
}

void FillBand(HDC dc, int top, int width, int height, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    const RECT band = {0, top, width, top + height};
    FillRect(dc, &band, brush);
    DeleteObject(brush);
}

}  // namespace

void PaintMarginAndSeparator(HWND dialog, HDC dc, HBITMAP margin, const DialogColours& colours) {
    const Scale scale = DialogScale(dialog);

    // An etched line (grey over white in the window's own look), each one pixel at 96 DPI and
    // thicker in proportion.
    const int thickness = scale.Y(1) > 0 ? scale.Y(1) : 1;
    const int top = scale.Y(kSeparatorY);
    const int width = scale.X(kSeparatorWidth);
    FillBand(dc, top, width, thickness, colours.separatorLine);
    FillBand(dc, top + thickness, width, thickness, colours.separatorHighlight);

    if (margin == nullptr) return;
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ previous = SelectObject(source, margin);
    const int x = scale.X(kMarginLeft), y = scale.Y(kMarginTop);
    const int w = scale.X(kMarginWidth), h = scale.Y(kMarginHeight);
    if (w == kMarginWidth && h == kMarginHeight) {
        BitBlt(dc, x, y, w, h, source, 0, 0, SRCCOPY);
    } else {
        // Scaled smoothly rather than by dropping or doubling pixels.
        SetStretchBltMode(dc, HALFTONE);
        SetBrushOrgEx(dc, 0, 0, nullptr);
        StretchBlt(dc, x, y, w, h, source, 0, 0, kMarginWidth, kMarginHeight, SRCCOPY);
    }
    SelectObject(source, previous);
    DeleteDC(source);
}

}  // namespace orv
