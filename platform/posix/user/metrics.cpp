// GetSystemMetrics: the fixed sizes of the frames and captions that the
// window code draws, and the screen's size. Tests check pixels against them.
#include "gdi_internal.h"
#include "windows.h"

extern "C" {

WINAPI int GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXSCREEN:
    case SM_CXFULLSCREEN:
        return ScreenWidth();
    case SM_CYSCREEN:
        return ScreenHeight();
    case SM_CYFULLSCREEN: // the screen below a maximized window's caption
        return ScreenHeight() - 20;
    case SM_CYCAPTION:
        return 20;
    case SM_CXBORDER:
    case SM_CYBORDER:
        return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
    case SM_CXFRAME:
    case SM_CYFRAME:
        return 4;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
        return 32;
    case SM_CYMENU:
        return 18;
    default:
        return 0;
    }
}

} // extern "C"
