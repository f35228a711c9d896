// The graphics of a new screen: the screen at the bottom, then what is drawn
// on it forgotten from the top down, so that the screen itself calls nothing
// above it.
#include "gdi_internal.h"

void GdiStart(int width, int height, int bitsPerPixel) {
    ScreenInit(width, height, bitsPerPixel);
    DCReset();
    GdiObjectsReset();
    PaletteScreenInit();
}
