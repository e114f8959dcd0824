#include "app/win32/DialogFont.h"

namespace orv {
namespace {

// True when the font has a glyph of its own for a character of the dialog's texts.
bool HasChineseGlyphs(HDC dc, HFONT font) {
    HGDIOBJ previous = SelectObject(dc, font);
    WORD glyphs[2] = {};
    const bool has = GetGlyphIndicesW(dc, L"安装", 2, glyphs, GGI_MARK_NONEXISTING_GLYPHS) == 2 &&
                     glyphs[0] != 0xFFFF && glyphs[1] != 0xFFFF;
    SelectObject(dc, previous);
    return has;
}

BOOL CALLBACK SetControlFont(HWND control, LPARAM font) {
    SendMessageW(control, WM_SETFONT, static_cast<WPARAM>(font), FALSE);
    return TRUE;
}

}  // namespace

HFONT MakeChineseDialogFont(HWND dialog) {
    auto dialogFont = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
    LOGFONTW description = {};
    if (dialogFont == nullptr || GetObjectW(dialogFont, sizeof description, &description) == 0) return nullptr;
    HDC dc = GetDC(dialog);
    HFONT chinese = nullptr;
    if (!HasChineseGlyphs(dc, dialogFont)) {
        // The same size and weight; the font mapper picks a face for the Chinese character set.
        description.lfCharSet = GB2312_CHARSET;
        description.lfFaceName[0] = L'\0';
        chinese = CreateFontIndirectW(&description);
        if (chinese != nullptr && !HasChineseGlyphs(dc, chinese)) {
            DeleteObject(chinese);  // no better font here: keep the dialog's own
            chinese = nullptr;
        }
    }
    ReleaseDC(dialog, dc);
    return chinese;
}

void ApplyDialogFont(HWND dialog, HFONT font) {
    EnumChildWindows(dialog, SetControlFont, reinterpret_cast<LPARAM>(font));
}

}  // namespace orv
