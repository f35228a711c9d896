/*
 * Inside the platform layer: what the window code needs of the software
 * screen and its device contexts. Not part of the Windows interface.
 *
 * Coordinates here are screen coordinates. A device context draws with its
 * origin at a window's client area and clips to a list of screen rectangles
 * (the client area, cut to the update region for a paint DC).
 */
#ifndef PLATFORM_GDI_INTERNAL_H
#define PLATFORM_GDI_INTERNAL_H

#include "windows.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A fresh screen of the given size and depth (1, 4, 8, 16 or 24): all black.
 * It calls nothing above it: GdiStart resets what is drawn on it. */
void ScreenInit(int width, int height, int bitsPerPixel);
/* A fresh screen with the system palette at its start, no device context and
 * every GDI object deleted but the stock (gdi_start.cpp): start-up and the
 * tests' reset. */
void GdiStart(int width, int height, int bitsPerPixel);
/* The 256 entries of the system palette. */
void PaletteSystemEntries(PALETTEENTRY entries[256]);
int ScreenWidth(void);
int ScreenHeight(void);
int ScreenBitsPerPixel(void);

/* The colours that show in a screen rectangle, 0x00RRGGBB, `stride` pixels
 * per row of `out`. Parts outside the screen read as black. */
void ScreenReadRGB(int x, int y, int width, int height, uint32_t *out, int stride);
/* The whole screen as an uncompressed 24-bit BMP file. */
BOOL ScreenWriteBMP(const char *path);

/* A device context of a window (hwnd 0: the whole screen), logical (0, 0)
 * at the screen point (originX, originY). clipRects null: clipped to the
 * screen only; else to the union of clipCount screen rectangles, which may
 * overlap (none, or only empty ones: nothing is drawn). 0 when 1024 DCs
 * are live. */
HDC DCCreate(HWND hwnd, int originX, int originY, const RECT *clipRects, int clipCount);
void DCDestroy(HDC hdc);
HWND DCWindow(HDC hdc);
/* Fills a screen rectangle with a colour, clipped to the screen only: the
 * window code paints frames and erases backgrounds with it. */
void ScreenFillRect(const RECT *rect, COLORREF color);

/* Told by the screen whenever pixels changed (a display refreshes them). */
void DisplayScreenChanged(const RECT *rect);

/* ---- Among the graphics files only -------------------------------------
 * The window code needs none of what follows. */

/* How the bottom primitive combines a pixel value with the screen. */
typedef enum ScreenOp {
    SCREEN_SET,   /* the pixel value replaces the screen's */
    SCREEN_XOR,   /* the pixel value is XORed into the screen's */
    SCREEN_INVERT /* every bit of the screen's value flips; the value is unused */
} ScreenOp;

/* The one primitive every drawing goes through: clips the screen rectangle
 * to the screen and to each clip rectangle (null: the screen only), then
 * fills row by row. Clip rectangles must not overlap (DCCreate makes them
 * disjoint), so that an XOR touches no pixel twice. */
void ScreenFill(const RECT *rect, const RECT *clips, int clipCount, DWORD pixel, ScreenOp op);
/* The stored value at a screen pixel; 0xFFFFFFFF outside the screen. */
DWORD ScreenPixelValue(int x, int y);

/* Colour mapping of the screen's depth (palette.cpp). The palette is the
 * DC's selected one, for PALETTEINDEX and PALETTERGB colours. */
void PaletteScreenInit(void);
DWORD ColorToPixel(COLORREF color, HPALETTE palette);
/* The colour a stored pixel value shows, as 0x00RRGGBB. */
uint32_t PixelToRGB(DWORD pixel);
/* Maps a logical palette into the system palette (8-bit screens); the
 * number of entries that took a free slot. */
UINT PaletteRealize(HPALETTE palette);

/* The system font: 8x16 glyphs, fixed pitch, generated into the build from
 * a console font (font_to_source.cmake). The glyph of each Windows ANSI
 * character from FONT_FIRST on: 16 rows, the leftmost pixel in each row's
 * top bit. Characters the font lacks, and the controls before FONT_FIRST,
 * show as '?'. Packed without the blank rows above and below each glyph:
 * a byte of its first and last rows that are not blank (the first in the
 * high nibble; none when the first is past the last), then those rows. */
#define FONT_WIDTH 8
#define FONT_HEIGHT 16
#define FONT_FIRST 0x20
#define FONT_GLYPHS (256 - FONT_FIRST)
extern const BYTE systemFontPacked[];

/* GDI objects (gdi_objects.cpp). Handles of every type share one table. */
enum { GDI_NONE, GDI_BRUSH, GDI_PEN, GDI_FONT, GDI_PALETTE };
#define GDI_PALETTE_MAX 256
typedef struct GdiPalette {
    UINT count;                            /* logical entries, 1..256 */
    PALETTEENTRY entries[GDI_PALETTE_MAX]; /* as created */
    BYTE systemIndex[GDI_PALETTE_MAX];     /* where each entry is realized */
    BOOL realized;                         /* systemIndex is valid */
} GdiPalette;
void GdiObjectsReset(void);
int GdiObjectType(HGDIOBJ object);
/* GetStockObject for the layer's own use: not counted as a call. */
HGDIOBJ GdiStockObject(int object);
/* FALSE for the null brush and for anything that is not a brush. */
BOOL GdiBrushColor(HBRUSH brush, COLORREF *color);
/* Null when the handle is not a palette. */
GdiPalette *GdiGetPalette(HPALETTE palette);
HPALETTE GdiCreatePaletteObject(const GdiPalette *palette);

/* Device contexts (dc.cpp). */
typedef struct GdiDC {
    HWND hwnd;
    int originX, originY; /* screen position of logical (0, 0) */
    const RECT *clips;    /* disjoint screen rectangles; null: the screen */
    int clipCount;
    HBRUSH brush; /* selected objects, never 0 */
    HPEN pen;
    HFONT font;
    HPALETTE palette;
    COLORREF textColor;
    COLORREF bkColor;
    int bkMode; /* OPAQUE or TRANSPARENT */
} GdiDC;
void DCReset(void);
/* Null when hdc names no live DC. */
GdiDC *DCFind(HDC hdc);
/* TRUE when a live DC has the object selected. */
BOOL DCSelects(HGDIOBJ object);
/* Fills a rectangle given in the DC's logical coordinates (right and bottom
 * exclusive, 64-bit so that no sum overflows), clipped as the DC clips. */
void DCFill(const GdiDC *dc, int64_t left, int64_t top, int64_t right, int64_t bottom, DWORD pixel,
            ScreenOp op);

#ifdef __cplusplus
}
#endif

#endif
