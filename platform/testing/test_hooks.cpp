// The test interface: the layer's state read back, input injected, a fresh
// layer for each test. Faults are in faults.cpp.
#include <cstdio>

#include "faults.h"
#include "gdi_internal.h"
#include "platform_testing.h"
#include "settings.h"
#include "user_internal.h"

extern "C" {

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

void TestResetPlatform(int width, int height, int bitsPerPixel) {
    DisplayClose();
    FaultsReset();
    SettingsLoad();
    GdiStart(width, height, bitsPerPixel);
    UserReset();
}

BOOL TestGetWindowInfo(HWND hwnd, TestWindowInfo *info) {
    *info = TestWindowInfo{};
    Window *window = WindowFind(hwnd);
    if (!window)
        return FALSE;
    info->exists = TRUE;
    info->visible = WindowIsShowing(window);
    info->maximized = window->maximized;
    info->style = window->style;
    info->windowRect = WindowScreenRect(window);
    info->clientRect = WindowClientScreenRect(window);
    std::snprintf(info->className, sizeof info->className, "%s", WindowClassName(window));
    std::snprintf(info->title, sizeof info->title, "%s", window->title);
    return TRUE;
}

void TestGetUpdateRect(HWND hwnd, RECT *rect) {
    Window *window = WindowFind(hwnd);
    *rect = window && PaintNeeded(window) ? window->update : RECT{0, 0, 0, 0};
}

void TestInjectMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    QueuePost(hwnd, message, wParam, lParam);
}

void TestSetMessageBoxAnswers(const int *answers, int count) {
    MessageBoxSetAnswers(answers, count);
}

void TestGetSystemPalette(PALETTEENTRY entries[256]) {
    PaletteSystemEntries(entries);
}

} // extern "C"
