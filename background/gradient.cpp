// Painting the background: 96 bands, the engine's hook, the status text.
#include "background_internal.h"
#include "install_context.h"

// Rows of band i end at ((i + 1) * height) / 96, in 16-bit values with a
// 32-bit product; band 0 starts one row above the client area.
static int BandBottom(int band, int16_t height) {
    return static_cast<int16_t>((band + 1) * static_cast<int32_t>(height) / GRADIENT_BANDS);
}

static void PaintGradient(HDC hdc) {
    const int16_t height = static_cast<int16_t>(installContext.clientHeight);
    int top = -1;
    for (int i = 0; i < GRADIENT_BANDS; ++i) {
        const int bottom = BandBottom(i, height);
        const COLORREF colour = hGradientPalette ? PALETTEINDEX(i) : GradientBandColor(i);
        const HBRUSH brush = CreateSolidBrush(colour);
        const HGDIOBJ previous = SelectObject(hdc, brush);
        PatBlt(hdc, 0, top, installContext.clientWidth, bottom - top, PATCOPY);
        SelectObject(hdc, previous);
        DeleteObject(brush);
        top = bottom;
    }
}

// White on black in the DC's own font, bottom left; the engine's text may be
// absent or empty.
static void PaintStatusText(HWND hwnd, HDC hdc) {
    const char *text = installContext.statusText;
    if (!text || !text[0])
        return;
    RECT rc;
    GetClientRect(hwnd, &rc);
    SetTextColor(hdc, RGB(255, 255, 255));
    SetBkColor(hdc, RGB(0, 0, 0));
    const int length = lstrlen(text);
    const int height = HIWORD(GetTextExtent(hdc, text, length));
    TextOut(hdc, 0, rc.bottom - height, text, length);
}

LRESULT PaintBackground(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    RefreshClientSize();
    // Each step reads the record anew: the engine may change it between paints.
    HPALETTE oldPalette = 0;
    if (hGradientPalette) {
        oldPalette = SelectPalette(hdc, hGradientPalette, FALSE);
        RealizePalette(hdc);
    }
    if ((installContext.backgroundStyle & 3) == 0)
        PaintGradient(hdc);
    if (hGradientPalette)
        SelectPalette(hdc, oldPalette, TRUE);
    if (displayGraphicsProc)
        displayGraphicsProc(hwnd, hdc);
    PaintStatusText(hwnd, hdc);
    EndPaint(hwnd, &ps);
    return 0;
}
