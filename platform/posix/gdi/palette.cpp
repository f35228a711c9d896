// The system palette and the mapping of colours to stored pixel values at
// every depth. docs/platform-graphics.md lists each rule; in short:
//   8-bit: RGB -> nearest of the 20 static colours; PALETTEINDEX -> where
//          the entry is realized, else the nearest colour in the system palette.
//   4-bit, 1-bit: the fixed colours; RGB -> nearest (1-bit: by luminance).
//   16-bit: 5-6-5, truncated; 24-bit: exact.
// "Nearest" is the least squared Euclidean distance in RGB, ties to the
// lowest index. Nothing is dithered.
#include "faults.h"
#include "gdi_internal.h"
#include "platform_testing.h"

#include <cstdint>

namespace {

constexpr int kStaticLow = 10;   // entries 0-9 hold the first 10 static colours
constexpr int kStaticHigh = 246; // entries 246-255 hold the last 10

struct SystemPalette {
    PALETTEENTRY entries[256];
    bool used[256]; // a colour is there: fixed, static, or taken by a realization
};

SystemPalette systemPalette;

// The 16 fixed colours of a 4-bit screen, ordered so that index XOR 15 (what
// DSTINVERT stores) is the near-inverse colour: black and white, dark red
// and cyan, light and dark grey.
const BYTE kVga16[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                            {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                            {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                            {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

} // namespace

static bool IsStatic(int index) {
    switch (ScreenBitsPerPixel()) {
    case 8:
        return index < kStaticLow || index >= kStaticHigh;
    case 4:
        return index < 16;
    case 1:
        return index < 2;
    default:
        return false;
    }
}

static void SetEntry(int index, BYTE r, BYTE g, BYTE b) {
    systemPalette.entries[index] = {r, g, b, 0};
    systemPalette.used[index] = true;
}

void PaletteScreenInit(void) {
    systemPalette = SystemPalette();
    switch (ScreenBitsPerPixel()) {
    case 8: {
        // The default palette is the 20 static colours in system order.
        GdiPalette *statics = GdiGetPalette(GdiStockObject(DEFAULT_PALETTE));
        for (int i = 0; i < 20; i++) {
            const PALETTEENTRY &e = statics->entries[i];
            SetEntry(i < 10 ? i : kStaticHigh + i - 10, e.peRed, e.peGreen, e.peBlue);
        }
        break;
    }
    case 4:
        for (int i = 0; i < 16; i++)
            SetEntry(i, kVga16[i][0], kVga16[i][1], kVga16[i][2]);
        break;
    case 1:
        SetEntry(0, 0, 0, 0);
        SetEntry(1, 255, 255, 255);
        break;
    default:
        break; // no system palette: pixels hold their colours
    }
}

static int Distance(const PALETTEENTRY &e, BYTE r, BYTE g, BYTE b) {
    int dr = e.peRed - r, dg = e.peGreen - g, db = e.peBlue - b;
    return dr * dr + dg * dg + db * db;
}

// The used system entry nearest to the colour (among the static ones only,
// if asked); ties go to the lowest index.
static int NearestSystem(BYTE r, BYTE g, BYTE b, bool staticOnly) {
    int best = 0, bestDistance = INT32_MAX;
    for (int i = 0; i < 256; i++) {
        if (!systemPalette.used[i] || (staticOnly && !IsStatic(i)))
            continue;
        int d = Distance(systemPalette.entries[i], r, g, b);
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

static DWORD RgbToPixel(BYTE r, BYTE g, BYTE b) {
    switch (ScreenBitsPerPixel()) {
    case 24:
        return DWORD(r) << 16 | DWORD(g) << 8 | b;
    case 16:
        return DWORD(r >> 3) << 11 | DWORD(g >> 2) << 5 | DWORD(b >> 3);
    case 1:
        // Nearest of black and white by luminance Y = 0.299 R + 0.587 G
        // + 0.114 B: white when Y > 127.5, a tie going to black.
        return 2 * (299 * r + 587 * g + 114 * b) > 255000 ? 1 : 0;
    default:
        return DWORD(NearestSystem(r, g, b, true));
    }
}

static GdiPalette *PaletteOrDefault(HPALETTE palette) {
    GdiPalette *found = GdiGetPalette(palette);
    return found ? found : GdiGetPalette(GdiStockObject(DEFAULT_PALETTE));
}

// Entry `index` of a logical palette; past its end, entry 0.
static DWORD PaletteIndexToPixel(const GdiPalette &palette, UINT index) {
    if (index >= palette.count)
        index = 0;
    const PALETTEENTRY &e = palette.entries[index];
    if (ScreenBitsPerPixel() != 8)
        return RgbToPixel(e.peRed, e.peGreen, e.peBlue);
    if (palette.realized)
        return palette.systemIndex[index];
    return DWORD(NearestSystem(e.peRed, e.peGreen, e.peBlue, false));
}

// The logical entry nearest to the colour, ties to the lowest index.
static UINT NearestLogical(const GdiPalette &palette, BYTE r, BYTE g, BYTE b) {
    UINT best = 0;
    int bestDistance = INT32_MAX;
    for (UINT i = 0; i < palette.count; i++) {
        int d = Distance(palette.entries[i], r, g, b);
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

DWORD ColorToPixel(COLORREF color, HPALETTE palette) {
    BYTE r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
    switch (color >> 24) {
    case 0x01:
        return PaletteIndexToPixel(*PaletteOrDefault(palette), UINT(color & 0xFFFF));
    case 0x02:
        if (ScreenBitsPerPixel() == 8) {
            const GdiPalette &logical = *PaletteOrDefault(palette);
            return PaletteIndexToPixel(logical, NearestLogical(logical, r, g, b));
        }
        return RgbToPixel(r, g, b);
    default:
        return RgbToPixel(r, g, b); // other high bytes are ignored
    }
}

uint32_t PixelToRGB(DWORD pixel) {
    switch (ScreenBitsPerPixel()) {
    case 24:
        return pixel & 0xFFFFFF;
    case 16: {
        // Each field widened by repeating its top bits: 0 -> 0, full -> 255.
        uint32_t r5 = (pixel >> 11) & 0x1F, g6 = (pixel >> 5) & 0x3F, b5 = pixel & 0x1F;
        uint32_t r = r5 << 3 | r5 >> 2, g = g6 << 2 | g6 >> 4, b = b5 << 3 | b5 >> 2;
        return r << 16 | g << 8 | b;
    }
    default: {
        const PALETTEENTRY &e = systemPalette.entries[pixel & 0xFF];
        return uint32_t(e.peRed) << 16 | uint32_t(e.peGreen) << 8 | e.peBlue;
    }
    }
}

// The system entry that holds exactly this colour: a static one first, then
// one a realization took; -1 if none.
static int ExactSystem(const PALETTEENTRY &e) {
    for (int pass = 0; pass < 2; pass++) {
        for (int i = 0; i < 256; i++) {
            if (systemPalette.used[i] && IsStatic(i) == (pass == 0) &&
                Distance(systemPalette.entries[i], e.peRed, e.peGreen, e.peBlue) == 0)
                return i;
        }
    }
    return -1;
}

static int FreeSlot(void) {
    for (int i = kStaticLow; i < kStaticHigh; i++) {
        if (!systemPalette.used[i])
            return i;
    }
    return -1;
}

UINT PaletteRealize(HPALETTE handle) {
    GdiPalette *palette = GdiGetPalette(handle);
    if (!palette || ScreenBitsPerPixel() != 8)
        return 0;
    UINT newlyMapped = 0;
    for (UINT i = 0; i < palette->count; i++) {
        const PALETTEENTRY &e = palette->entries[i];
        int at;
        if (e.peFlags & PC_EXPLICIT) {
            at = e.peRed; // the low byte of the entry names a system index
        } else if ((at = ExactSystem(e)) < 0) {
            at = FreeSlot();
            if (at >= 0) {
                SetEntry(at, e.peRed, e.peGreen, e.peBlue);
                newlyMapped++;
            } else {
                at = NearestSystem(e.peRed, e.peGreen, e.peBlue, false);
            }
        }
        palette->systemIndex[i] = BYTE(at);
    }
    palette->realized = TRUE;
    if (newlyMapped) {
        // An XOR may have left pixels on slots that were free until now.
        RECT all = {0, 0, ScreenWidth(), ScreenHeight()};
        DisplayScreenChanged(&all);
    }
    return newlyMapped;
}

HPALETTE CreatePalette(const LOGPALETTE *logical) {
    CountCall("CreatePalette");
    if (!logical || logical->palVersion != 0x300 || logical->palNumEntries == 0 ||
        logical->palNumEntries > GDI_PALETTE_MAX)
        return 0;
    GdiPalette palette = {};
    palette.count = logical->palNumEntries;
    // The entries run on past the one that LOGPALETTE declares.
    const PALETTEENTRY *entries = logical->palPalEntry;
    for (UINT i = 0; i < palette.count; i++)
        palette.entries[i] = entries[i];
    return GdiCreatePaletteObject(&palette);
}

void PaletteSystemEntries(PALETTEENTRY entries[256]) {
    for (int i = 0; i < 256; i++)
        entries[i] = systemPalette.entries[i];
}
