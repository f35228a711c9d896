// Start-up and shutdown of the layer.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "faults.h"
#include "gdi_internal.h"
#include "kernel_internal.h"
#include "settings.h"
#include "user_internal.h"

namespace {

// Headless unless the settings allow a window and SDL2 opens one. Asked for
// explicitly, a window that cannot open is said on standard error.
void ChooseDisplay(DisplayChoice choice) {
    if (choice == DISPLAY_HEADLESS)
        return;
    if (choice == DISPLAY_AUTO && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        return;
    char why[256] = "";
    if (!DisplayOpen(why, sizeof why) && choice == DISPLAY_WINDOW)
        std::fprintf(stderr, "instkit: INSTKIT_DISPLAY=window: %s; running headless\n", why);
}

} // namespace

extern "C" {

// The whole user side back to nothing: no windows, classes, messages,
// timers, paints or scripted answers beyond the settings'.
void UserReset(void) {
    WindowsReset();
    QueueReset();
    PaintReset();
    MessageBoxReset();
}

void WriteScreenshotSetting(void) {
    const char *path = GetSettings()->screenshot;
    if (path[0] && !ScreenWriteBMP(path))
        std::fprintf(stderr, "instkit: INSTKIT_SCREENSHOT: cannot write %s\n", path);
}

// A real window's screen is the desktop's size at 24 bits, unless the
// settings give one; headless it is 640x480 at 8 bits.
WINAPI HINSTANCE PlatformStartup(int, char **) {
    KernelStartup();
    SettingsLoad();
    const Settings *settings = GetSettings();
    ChooseDisplay(settings->display);
    int width = settings->screenWidth, height = settings->screenHeight;
    int bits = settings->screenBits;
    if (!settings->screenGiven && DisplayIsOpen() && DisplayDesktopSize(&width, &height))
        bits = 24;
    GdiStart(width, height, bits);
    UserReset();
    return EXECUTABLE_INSTANCE;
}

WINAPI void PlatformShutdown(void) {
    if (GetSettings()->screenshotAt == 0)
        WriteScreenshotSetting();
    DisplayClose();
    TempFolderShutdown();
}

} // extern "C"
