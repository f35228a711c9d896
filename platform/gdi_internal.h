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

/* A fresh screen of the given size and depth (1, 4, 8, 16 or 24): all black,
 * the system palette at its start, every GDI object deleted but the stock. */
void ScreenInit(int width, int height, int bitsPerPixel);
int ScreenWidth(void);
int ScreenHeight(void);
int ScreenBitsPerPixel(void);

/* The colours that show in a screen rectangle, 0x00RRGGBB, `stride` pixels
 * per row of `out`. Parts outside the screen read as black. */
void ScreenReadRGB(int x, int y, int width, int height, uint32_t *out, int stride);
/* The whole screen as an uncompressed 24-bit BMP file. */
BOOL ScreenWriteBMP(const char *path);

/* A device context of a window (hwnd 0: the whole screen). */
HDC DCCreate(HWND hwnd, int originX, int originY, const RECT *clipRects, int clipCount);
void DCDestroy(HDC hdc);
HWND DCWindow(HDC hdc);
/* Fills a screen rectangle with a colour, clipped to the screen only: the
 * window code paints frames and erases backgrounds with it. */
void ScreenFillRect(const RECT *rect, COLORREF color);

/* Told by the screen whenever pixels changed (a display refreshes them). */
void DisplayScreenChanged(const RECT *rect);

#ifdef __cplusplus
}
#endif

#endif
