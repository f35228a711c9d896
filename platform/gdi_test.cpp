// The test-only view of the software screen.
#include "gdi_internal.h"
#include "testing.h"

// The colour at a screen pixel as a COLORREF; 0xFFFFFFFF outside the screen.
COLORREF TestGetPixel(int x, int y) {
    DWORD value = ScreenPixelValue(x, y);
    if (value == 0xFFFFFFFFu)
        return value;
    uint32_t rgb = PixelToRGB(value);
    return RGB(rgb >> 16, rgb >> 8, rgb);
}

// 16-bit pixels read back expanded to 0x00RRGGBB, as they show.
DWORD TestGetPixelValue(int x, int y) {
    DWORD value = ScreenPixelValue(x, y);
    if (value == 0xFFFFFFFFu || ScreenBitsPerPixel() != 16)
        return value;
    return PixelToRGB(value);
}

BOOL TestWriteScreenshot(const char *path) {
    return ScreenWriteBMP(path);
}
