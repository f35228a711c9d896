// Device contexts: an origin, the screen rectangles a DC may draw in, and
// what is selected into it. PatBlt and FillRect draw through them.
#include "faults.h"
#include "gdi_internal.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "slot_table.h"

namespace {

constexpr HDC kFirstDC = 0x8000; // apart from the GDI object handles
constexpr size_t kMaxDCs = 1024;
constexpr int kMaxClipRects = 256;  // update regions are a few rectangles
const RECT kNothing = {0, 0, 0, 0}; // what a DC with no clip rectangle draws in

struct DCSlot {
    bool live = false;
    GdiDC dc = {};
    RECT *clips = nullptr; // owned; dc.clips points at them
};

DCSlot *dcs;
size_t dcSlots;

// Rectangles gathered one by one.
struct RectList {
    RECT *at = nullptr;
    size_t count = 0;
    size_t room = 0;

    void Add(const RECT &rect) {
        if (count == room)
            GrowSlots(at, room, 8, SIZE_MAX);
        at[count++] = rect;
    }
};

} // namespace

static DCSlot *FindSlot(HDC hdc) {
    if (hdc < kFirstDC || size_t(hdc - kFirstDC) >= dcSlots)
        return nullptr;
    DCSlot &slot = dcs[hdc - kFirstDC];
    return slot.live ? &slot : nullptr;
}

GdiDC *DCFind(HDC hdc) {
    DCSlot *slot = FindSlot(hdc);
    return slot ? &slot->dc : nullptr;
}

void DCReset(void) {
    for (size_t i = 0; i < dcSlots; i++) {
        delete[] dcs[i].clips;
        dcs[i] = DCSlot();
    }
}

// Adds to `out` the parts of `a` that lie outside `b`: up to four pieces.
static void Subtract(const RECT &a, const RECT &b, RectList &out) {
    RECT mid = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
    if (mid.left >= mid.right || mid.top >= mid.bottom) {
        out.Add(a);
        return;
    }
    // Above, below, left and right of the overlap; each kept when not empty.
    const RECT pieces[4] = {{a.left, a.top, a.right, mid.top},
                            {a.left, mid.bottom, a.right, a.bottom},
                            {a.left, mid.top, mid.left, mid.bottom},
                            {mid.right, mid.top, a.right, mid.bottom}};
    for (const RECT &piece : pieces)
        if (piece.left < piece.right && piece.top < piece.bottom)
            out.Add(piece);
}

// The union of the rectangles as disjoint ones, so that an XOR drawn through
// overlapping clip rectangles still touches each pixel once.
static RectList Disjoint(const RECT *rects, int count) {
    RectList result, pieces, rest;
    for (int i = 0; i < std::min(count, kMaxClipRects); i++) {
        if (rects[i].left >= rects[i].right || rects[i].top >= rects[i].bottom)
            continue;
        pieces.count = 0;
        pieces.Add(rects[i]);
        for (size_t t = 0; t < result.count; t++) {
            rest.count = 0;
            for (size_t p = 0; p < pieces.count; p++)
                Subtract(pieces.at[p], result.at[t], rest);
            std::swap(pieces, rest);
        }
        for (size_t p = 0; p < pieces.count; p++)
            result.Add(pieces.at[p]);
    }
    delete[] pieces.at;
    delete[] rest.at;
    return result;
}

HDC DCCreate(HWND hwnd, int originX, int originY, const RECT *clipRects, int clipCount) {
    size_t index = 0;
    while (index < dcSlots && dcs[index].live)
        index++;
    if (index == kMaxDCs)
        return 0;
    if (index == dcSlots)
        GrowSlots(dcs, dcSlots, 8, kMaxDCs);
    DCSlot &slot = dcs[index];
    slot.live = true;
    // The defaults of a fresh DC on Windows.
    slot.dc = {};
    if (clipRects) {
        RectList clips = Disjoint(clipRects, clipCount);
        slot.clips = clips.at;
        slot.dc.clips = clips.count ? clips.at : &kNothing;
        slot.dc.clipCount = int(clips.count);
    }
    slot.dc.hwnd = hwnd;
    slot.dc.originX = originX;
    slot.dc.originY = originY;
    slot.dc.brush = GdiStockObject(WHITE_BRUSH);
    slot.dc.pen = GdiStockObject(BLACK_PEN);
    slot.dc.font = GdiStockObject(SYSTEM_FONT);
    slot.dc.palette = GdiStockObject(DEFAULT_PALETTE);
    slot.dc.textColor = RGB(0, 0, 0);
    slot.dc.bkColor = RGB(255, 255, 255);
    slot.dc.bkMode = OPAQUE;
    return HDC(kFirstDC + index);
}

void DCDestroy(HDC hdc) {
    if (DCSlot *slot = FindSlot(hdc)) {
        delete[] slot->clips;
        *slot = DCSlot();
    }
}

HWND DCWindow(HDC hdc) {
    GdiDC *dc = DCFind(hdc);
    return dc ? dc->hwnd : 0;
}

BOOL DCSelects(HGDIOBJ object) {
    for (size_t i = 0; i < dcSlots; i++) {
        const DCSlot &slot = dcs[i];
        const GdiDC &dc = slot.dc;
        if (slot.live &&
            (dc.brush == object || dc.pen == object || dc.font == object || dc.palette == object))
            return TRUE;
    }
    return FALSE;
}

// Palettes go through SelectPalette; SelectObject refuses them, as Windows does.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
    CountCall("SelectObject");
    GdiDC *dc = DCFind(hdc);
    if (!dc)
        return 0;
    HGDIOBJ *selected;
    switch (GdiObjectType(object)) {
    case GDI_BRUSH:
        selected = &dc->brush;
        break;
    case GDI_PEN:
        selected = &dc->pen;
        break;
    case GDI_FONT:
        selected = &dc->font;
        break;
    default:
        return 0;
    }
    HGDIOBJ previous = *selected;
    *selected = object;
    return previous;
}

// Foreground and background selections realize alike (see RealizePalette).
HPALETTE SelectPalette(HDC hdc, HPALETTE palette, BOOL forceBackground) {
    CountCall("SelectPalette");
    (void)forceBackground;
    GdiDC *dc = DCFind(hdc);
    if (!dc || GdiObjectType(palette) != GDI_PALETTE)
        return 0;
    HPALETTE previous = dc->palette;
    dc->palette = palette;
    return previous;
}

UINT RealizePalette(HDC hdc) {
    CountCall("RealizePalette");
    GdiDC *dc = DCFind(hdc);
    return dc ? PaletteRealize(dc->palette) : 0;
}

static int Clamp(int64_t value) {
    return int(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

void DCFill(const GdiDC *dc, int64_t left, int64_t top, int64_t right, int64_t bottom, DWORD pixel,
            ScreenOp op) {
    RECT screenRect = {Clamp(left + dc->originX), Clamp(top + dc->originY),
                       Clamp(right + dc->originX), Clamp(bottom + dc->originY)};
    ScreenFill(&screenRect, dc->clips, dc->clipCount, pixel, op);
}

// A negative width or height extends the rectangle to the left of x or
// above y, as on Windows; a zero one draws nothing.
BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop) {
    CountCall("PatBlt");
    GdiDC *dc = DCFind(hdc);
    if (!dc)
        return FALSE;
    int64_t left = std::min<int64_t>(x, int64_t(x) + width);
    int64_t right = std::max<int64_t>(x, int64_t(x) + width);
    int64_t top = std::min<int64_t>(y, int64_t(y) + height);
    int64_t bottom = std::max<int64_t>(y, int64_t(y) + height);
    COLORREF color;
    switch (rop) {
    case PATCOPY:
    case PATINVERT:
        if (GdiBrushColor(dc->brush, &color))
            DCFill(dc, left, top, right, bottom, ColorToPixel(color, dc->palette),
                   rop == PATCOPY ? SCREEN_SET : SCREEN_XOR);
        return TRUE; // the null brush paints nothing
    case DSTINVERT:
        DCFill(dc, left, top, right, bottom, 0, SCREEN_INVERT);
        return TRUE;
    case BLACKNESS:
    case WHITENESS:
        color = rop == BLACKNESS ? RGB(0, 0, 0) : RGB(255, 255, 255);
        DCFill(dc, left, top, right, bottom, ColorToPixel(color, 0), SCREEN_SET);
        return TRUE;
    default:
        return FALSE; // raster operations that read a source are not modelled
    }
}

// The rectangle's right and bottom edges are outside it; an empty or
// inverted rectangle fills nothing. Returns 1, or 0 for a bad argument.
int FillRect(HDC hdc, const RECT *rect, HBRUSH brush) {
    CountCall("FillRect");
    GdiDC *dc = DCFind(hdc);
    if (!dc || !rect || GdiObjectType(brush) != GDI_BRUSH)
        return 0;
    COLORREF color;
    if (GdiBrushColor(brush, &color))
        DCFill(dc, rect->left, rect->top, rect->right, rect->bottom,
               ColorToPixel(color, dc->palette), SCREEN_SET);
    return 1;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
    const GdiDC *dc = DCFind(hdc);
    if (!dc)
        return CLR_INVALID;
    const int sx = dc->originX + x, sy = dc->originY + y;
    bool inside = dc->clips == nullptr;
    for (int i = 0; !inside && i < dc->clipCount; i++) {
        const RECT &r = dc->clips[i];
        inside = sx >= r.left && sx < r.right && sy >= r.top && sy < r.bottom;
    }
    const DWORD value = inside ? ScreenPixelValue(sx, sy) : 0xFFFFFFFFu;
    if (value == 0xFFFFFFFFu)
        return CLR_INVALID;
    const uint32_t rgb = PixelToRGB(value);
    return RGB(rgb >> 16, rgb >> 8, rgb);
}

int GetDeviceCaps(HDC hdc, int index) {
    CountCall("GetDeviceCaps");
    if (!DCFind(hdc))
        return 0;
    const int depth = ScreenBitsPerPixel();
    const bool palettized = depth == 8;
    switch (index) {
    case DRIVERVERSION:
        return 0x030A;
    case TECHNOLOGY:
        return 1; // a raster display
    case HORZSIZE:
        return ScreenWidth() * 254 / 960; // millimetres at 96 dots per inch
    case VERTSIZE:
        return ScreenHeight() * 254 / 960;
    case HORZRES:
        return ScreenWidth();
    case VERTRES:
        return ScreenHeight();
    case BITSPIXEL:
        return depth;
    case PLANES:
        return 1;
    case NUMCOLORS:
        // The colours a brush can show without a realized palette.
        return depth == 8 ? 20 : depth == 4 ? 16 : depth == 1 ? 2 : -1;
    case NUMBRUSHES:
    case NUMPENS:
        return -1;
    case NUMFONTS:
        return 1;
    case RASTERCAPS:
        return RC_BITBLT | (palettized ? RC_PALETTE : 0);
    case LOGPIXELSX:
    case LOGPIXELSY:
        return 96;
    case SIZEPALETTE:
        return palettized ? 256 : 0;
    case NUMRESERVED:
        return palettized ? 20 : 0;
    case COLORRES:
        return palettized ? 18 : depth; // 6 bits per gun behind a palette
    default:
        return 0;
    }
}
