// The gradient's colours and its palette.
#include <cstddef>

#include "background.h"

HPALETTE hGradientPalette = 0;
int16_t gradientStart[3] = {0, 0, 0};
int16_t gradientDelta[3] = {0, 0, 0};

// head (palVersion, palNumEntries) + one 4-byte entry per band
static const DWORD LOGPALETTE_SIZE = offsetof(LOGPALETTE, palPalEntry) + GRADIENT_BANDS * 4;
static_assert(LOGPALETTE_SIZE == 388);

// One channel of a band in the 16-bit arithmetic of the original: the
// product delta * band wraps beyond |delta| 344, so later bands of a steeper
// gradient fall back; the result is then clamped.
static BYTE BandChannel(int16_t start, int16_t delta, int band) {
    const int16_t product = static_cast<int16_t>(static_cast<uint16_t>(delta * band));
    const int16_t step = static_cast<int16_t>(product / (GRADIENT_BANDS - 1));
    const int16_t value = static_cast<int16_t>(static_cast<uint16_t>(start + step));
    return static_cast<BYTE>(value < 0 ? 0 : value > 255 ? 255 : value);
}

COLORREF GradientBandColor(int band) {
    return RGB(BandChannel(gradientStart[0], gradientDelta[0], band),
               BandChannel(gradientStart[1], gradientDelta[1], band),
               BandChannel(gradientStart[2], gradientDelta[2], band));
}

void CreateGradientPalette(void) {
    HDC hdc = GetDC(hwndBackground); // before the window exists: the screen's DC
    const int16_t depth =
        static_cast<int16_t>(GetDeviceCaps(hdc, PLANES) * GetDeviceCaps(hdc, BITSPIXEL));
    HGLOBAL block = depth < 8 ? 0 : GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, LOGPALETTE_SIZE);
    LOGPALETTE *description = block ? static_cast<LOGPALETTE *>(GlobalLock(block)) : nullptr;
    if (!description) { // no palette: the bands are painted with RGB brushes
        if (block)
            GlobalFree(block);
        ReleaseDC(hwndBackground, hdc);
        return;
    }
    description->palVersion = 0x300;
    description->palNumEntries = GRADIENT_BANDS;
    PALETTEENTRY *entries = reinterpret_cast<PALETTEENTRY *>(reinterpret_cast<BYTE *>(description) +
                                                             offsetof(LOGPALETTE, palPalEntry));
    for (int i = 0; i < GRADIENT_BANDS; ++i) {
        const COLORREF colour = GradientBandColor(i);
        entries[i] = {GetRValue(colour), GetGValue(colour), GetBValue(colour), 0};
    }

    const HPALETTE previous = hGradientPalette;
    hGradientPalette = CreatePalette(description);
    GlobalUnlock(block);
    GlobalFree(block); // the palette keeps its own copy
    if (hGradientPalette) {
        SelectPalette(hdc, hGradientPalette, FALSE);
        if (previous)
            DeleteObject(previous);
        RealizePalette(hdc);
    }
    ReleaseDC(hwndBackground, hdc);
}
