#include "app/win32/DialogFont.h"

#include "resources/win32/ResourceIds.h"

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

// A font like base that has Chinese characters; null when base has them itself or the system
// has no such font.
HFONT MakeChineseFontLike(HWND dialog, HFONT base) {
    LOGFONTW description = {};
    if (GetObjectW(base, sizeof description, &description) == 0) return nullptr;
    HDC dc = GetDC(dialog);
    HFONT chinese = nullptr;
    if (!HasChineseGlyphs(dc, base)) {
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

BOOL CALLBACK SetControlFont(HWND control, LPARAM font) {
    SendMessageW(control, WM_SETFONT, static_cast<WPARAM>(font), TRUE);
    return TRUE;
}

}  // namespace

void UpdateChineseDialogFont(HWND dialog, HFONT& fallback) {
    // The information box stands for every control: the dialog manager treats them alike. When
    // it still holds the fallback (a change of scale that left the controls' fonts alone), the
    // dialog's own font gives the size.
    auto base = reinterpret_cast<HFONT>(SendDlgItemMessageW(dialog, IDC_INFORMATION, WM_GETFONT, 0, 0));
    if (base == nullptr || base == fallback || GetObjectType(base) != OBJ_FONT)
        base = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
    if (base == nullptr) return;
    HFONT chinese = MakeChineseFontLike(dialog, base);
    if (chinese == nullptr) return;
    EnumChildWindows(dialog, SetControlFont, reinterpret_cast<LPARAM>(chinese));
    if (fallback != nullptr) DeleteObject(fallback);
    fallback = chinese;
}

}  // namespace orv
