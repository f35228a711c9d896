// Start-up and shutdown of the layer, and the test-only view of its windows.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "faults.h"
#include "gdi_internal.h"
#include "kernel_internal.h"
#include "settings.h"
#include "testing.h"
#include "user_internal.h"

namespace {

// Headless unless the settings allow a window and SDL2 opens one. Asked for
// explicitly, a window that cannot open is said on standard error.
void ChooseDisplay(DisplayChoice choice)
{
    if (choice == DISPLAY_HEADLESS)
        return;
    if (choice == DISPLAY_AUTO && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        return;
    char why[256] = "";
    if (!DisplayOpen(why, sizeof why) && choice == DISPLAY_WINDOW)
        std::fprintf(stderr, "instkit: INSTKIT_DISPLAY=window: %s; running headless\n", why);
}

// The whole user side back to nothing: no windows, classes, messages,
// timers, paints or scripted answers beyond the settings'.
void ResetUser()
{
    WindowsReset();
    QueueReset();
    PaintReset();
    MessageBoxReset();
}

} // namespace

extern "C" {

void WriteScreenshotSetting(void)
{
    const char *path = GetSettings()->screenshot;
    if (path[0] && !ScreenWriteBMP(path))
        std::fprintf(stderr, "instkit: INSTKIT_SCREENSHOT: cannot write %s\n", path);
}

// A real window's screen is the desktop's size at 24 bits, unless the
// settings give one; headless it is 640x480 at 8 bits.
WINAPI HINSTANCE PlatformStartup(int, char **)
{
    KernelStartup();
    SettingsLoad();
    const Settings *settings = GetSettings();
    ChooseDisplay(settings->display);
    int width = settings->screenWidth, height = settings->screenHeight;
    int bits = settings->screenBits;
    if (!settings->screenGiven && DisplayIsOpen() && DisplayDesktopSize(&width, &height))
        bits = 24;
    ScreenInit(width, height, bits);
    ResetUser();
    return EXECUTABLE_INSTANCE;
}

WINAPI void PlatformShutdown(void)
{
    if (GetSettings()->screenshotAt == 0)
        WriteScreenshotSetting();
    DisplayClose();
}

void TestResetPlatform(int width, int height, int bitsPerPixel)
{
    DisplayClose();
    FaultsReset();
    SettingsLoad();
    ScreenInit(width, height, bitsPerPixel);
    ResetUser();
}

BOOL TestGetWindowInfo(HWND hwnd, TestWindowInfo *info)
{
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
    std::snprintf(info->className, sizeof info->className, "%s",
                  WindowClassName(window));
    std::snprintf(info->title, sizeof info->title, "%s", window->title);
    return TRUE;
}

void TestGetUpdateRect(HWND hwnd, RECT *rect)
{
    Window *window = WindowFind(hwnd);
    *rect = window && PaintNeeded(window) ? window->update : RECT{0, 0, 0, 0};
}

void TestInjectMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    QueuePost(hwnd, message, wParam, lParam);
}

} // extern "C"
