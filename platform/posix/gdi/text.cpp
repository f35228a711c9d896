// Text in the system font: colours, background mode, extent and TextOut.
// The font has fixed pitch: every character cell is 8 x 16 pixels.
#include "faults.h"
#include "gdi_internal.h"

#include <algorithm>

namespace {

constexpr COLORREF kInvalidColor = 0xFFFFFFFF; // what the setters return for no DC

} // namespace

// Sets one of the DC's colours; the previous one, or kInvalidColor for no DC.
static COLORREF ExchangeColor(HDC hdc, COLORREF GdiDC::*field, COLORREF color) {
    GdiDC *dc = DCFind(hdc);
    if (!dc)
        return kInvalidColor;
    COLORREF previous = dc->*field;
    dc->*field = color;
    return previous;
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
    CountCall("SetTextColor");
    return ExchangeColor(hdc, &GdiDC::textColor, color);
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
    CountCall("SetBkColor");
    return ExchangeColor(hdc, &GdiDC::bkColor, color);
}

// The previous mode, or 0 (and no change) for no DC or an unknown mode.
int SetBkMode(HDC hdc, int mode) {
    CountCall("SetBkMode");
    GdiDC *dc = DCFind(hdc);
    if (!dc || (mode != OPAQUE && mode != TRANSPARENT))
        return 0;
    int previous = dc->bkMode;
    dc->bkMode = mode;
    return previous;
}

// Width in the low word (8 per character, at most 0xFFFF), height 16 in the
// high word; 0 for no DC, no text or a negative count.
DWORD GetTextExtent(HDC hdc, LPCSTR text, int count) {
    CountCall("GetTextExtent");
    if (!DCFind(hdc) || (!text && count > 0) || count < 0)
        return 0;
    int64_t width = std::min<int64_t>(int64_t(count) * FONT_WIDTH, 0xFFFF);
    return DWORD(MAKELONG(WORD(width), FONT_HEIGHT));
}

// Each glyph row becomes runs of set pixels, each drawn as a 1-pixel-high
// rectangle through the DC's clipping.
static void DrawGlyph(const GdiDC *dc, int64_t x, int64_t y, const BYTE *glyph, DWORD pixel) {
    for (int row = 0; row < FONT_HEIGHT; row++) {
        int bit = 0;
        while (bit < FONT_WIDTH) {
            if (!(glyph[row] & (0x80 >> bit))) {
                bit++;
                continue;
            }
            int start = bit;
            while (bit < FONT_WIDTH && (glyph[row] & (0x80 >> bit)))
                bit++;
            DCFill(dc, x + start, y + row, x + bit, y + row + 1, pixel, SCREEN_SET);
        }
    }
}

// The glyph of a character; the controls have none of their own. The font
// is unpacked at the first call.
static const BYTE *Glyph(char character) {
    static BYTE glyphs[FONT_GLYPHS][FONT_HEIGHT];
    static bool unpacked = false;
    if (!unpacked) {
        const BYTE *at = systemFontPacked;
        for (BYTE(&glyph)[FONT_HEIGHT] : glyphs) {
            const int first = *at >> 4, last = *at & 15;
            at++;
            for (int row = first; row <= last; row++)
                glyph[row] = *at++;
        }
        unpacked = true;
    }
    BYTE code = BYTE(character);
    return glyphs[(code < FONT_FIRST ? '?' : code) - FONT_FIRST];
}

// Draws `count` characters with the cell's top-left corner at (x, y): in
// OPAQUE mode the cells first in the background colour, then the glyphs in
// the text colour. FALSE for no DC, a negative count or no text.
BOOL TextOut(HDC hdc, int x, int y, LPCSTR text, int count) {
    CountCall("TextOut");
    GdiDC *dc = DCFind(hdc);
    if (!dc || count < 0 || (!text && count > 0))
        return FALSE;
    const int64_t right = int64_t(x) + int64_t(count) * FONT_WIDTH;
    if (dc->bkMode == OPAQUE)
        DCFill(dc, x, y, right, int64_t(y) + FONT_HEIGHT, ColorToPixel(dc->bkColor, dc->palette),
               SCREEN_SET);
    const DWORD ink = ColorToPixel(dc->textColor, dc->palette);
    // Only the characters that can reach the screen are drawn.
    const int64_t screenX = int64_t(x) + dc->originX;
    int64_t first = std::max<int64_t>(0, (-screenX) / FONT_WIDTH - 1);
    int64_t last = std::min<int64_t>(count, (ScreenWidth() - screenX) / FONT_WIDTH + 1);
    for (int64_t i = first; i < last; i++)
        DrawGlyph(dc, int64_t(x) + i * FONT_WIDTH, y, Glyph(text[i]), ink);
    return TRUE;
}
