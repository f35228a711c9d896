// The system font: the glyphs of the built-in PSF1 console font, reached by
// Windows ANSI (code page 1252) character through the font's Unicode table.
#include "gdi_internal.h"

#include <cstring>

namespace {

// PSF1: magic 36 04, mode, bytes per glyph; then the glyphs (512 with mode
// bit 1, else 256); then, with mode bit 2 or 4, per glyph a list of 16-bit
// little-endian code points ended by FFFF, where FFFE starts sequences of
// combining characters that a single ANSI character never needs.
constexpr size_t kHeaderSize = 4;
constexpr BYTE kModeGlyphs512 = 0x01;
constexpr BYTE kModeUnicodeTable = 0x02 | 0x04;

// The code point of each ANSI character; 0 where the code page has none
// (the controls and five unassigned bytes among 0x80-0x9F).
uint16_t AnsiToUnicode(BYTE c) {
    static const uint16_t kHigh[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    if (c < 0x20 || c == 0x7F)
        return 0;
    if (c >= 0x80 && c < 0xA0)
        return kHigh[c - 0x80];
    return c; // ASCII and 0xA0-0xFF are Latin-1
}

struct Font {
    bool built = false;
    BYTE blank[FONT_HEIGHT] = {};  // shown if the font had no '?' either
    const BYTE *glyphOf[256] = {}; // by ANSI character
};

Font font;

} // namespace

static void BuildFont(void) {
    font.built = true;
    const BYTE *psf = systemFontPsf;
    const size_t size = systemFontPsfSize;
    if (size < kHeaderSize || psf[0] != 0x36 || psf[1] != 0x04 || psf[3] != FONT_HEIGHT)
        return;
    const size_t glyphs = psf[2] & kModeGlyphs512 ? 512 : 256;
    const size_t tableStart = kHeaderSize + glyphs * FONT_HEIGHT;
    if (!(psf[2] & kModeUnicodeTable) || tableStart > size)
        return;
    size_t at = tableStart;
    for (size_t glyph = 0; glyph < glyphs && at + 1 < size; glyph++) {
        bool inSequence = false;
        for (; at + 1 < size; at += 2) {
            uint16_t code = uint16_t(psf[at] | psf[at + 1] << 8);
            if (code == 0xFFFF)
                break;
            if (code == 0xFFFE)
                inSequence = true;
            if (inSequence || code == 0)
                continue;
            for (int c = 0; c < 256; c++) {
                if (!font.glyphOf[c] && AnsiToUnicode(BYTE(c)) == code)
                    font.glyphOf[c] = psf + kHeaderSize + glyph * FONT_HEIGHT;
            }
        }
        at += 2; // past the FFFF
    }
    const BYTE *question = font.glyphOf[BYTE('?')] ? font.glyphOf[BYTE('?')] : font.blank;
    for (const BYTE *&glyph : font.glyphOf) {
        if (!glyph)
            glyph = question;
    }
}

const BYTE *FontGlyph(BYTE character) {
    if (!font.built)
        BuildFont();
    return font.glyphOf[character] ? font.glyphOf[character] : font.blank;
}
