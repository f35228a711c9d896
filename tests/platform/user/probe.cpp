// A tiny windowed program for the tests that run the layer as a process.
//
//   user_probe window    a shown pop-up that paints bands of colours; its
//                        messages are told on standard output, one a line
//   user_probe msgbox    a shown window and a Retry/Cancel box; the answer
//                        is told on standard output
//   user_probe events    a framed window with the bound icon; says "ready"
//                        once painted, then tells its sizes and messages
//   user_probe desktop X two windows on a real display, compared with the X
//                        screen that the screenshot script X takes (77: built
//                        without SDL2)
//
// Both start with "display: headless|window screen WxHxBPP".
#include "gdi_internal.h"
#include "platform_testing.h"
#include "resource.h"
#include "test_icon.h"
#include "user_internal.h"
#include "windows.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const COLORREF kBands[] = {RGB(255, 0, 0),     RGB(0, 255, 0),    RGB(0, 0, 255),
                           RGB(255, 255, 0),   RGB(0, 255, 255),  RGB(255, 0, 255),
                           RGB(255, 255, 255), RGB(128, 128, 128)};
constexpr int kBandCount = sizeof kBands / sizeof kBands[0];
int paints;
bool tellSizes; // WM_SIZE on standard output too

DEFINE_RESOURCE(probeIcon, RT_GROUP_ICON, 108, kIcon.data(), kIcon.size());

void PaintBands(HWND hwnd) {
    PAINTSTRUCT paint;
    HDC hdc = BeginPaint(hwnd, &paint);
    RECT client;
    GetClientRect(hwnd, &client);
    for (int i = 0; i < kBandCount; i++) {
        HBRUSH brush = CreateSolidBrush(kBands[i]);
        HGDIOBJ old = SelectObject(hdc, brush);
        int top = client.bottom * i / kBandCount, bottom = client.bottom * (i + 1) / kBandCount;
        PatBlt(hdc, 0, top, client.right, bottom - top, PATCOPY);
        SelectObject(hdc, old);
        DeleteObject(brush);
    }
    EndPaint(hwnd, &paint);
}

LRESULT CALLBACK ProbeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT:
        std::printf("paint %d\n", ++paints);
        PaintBands(hwnd);
        return 0;
    case WM_SIZE:
        if (tellSizes)
            std::printf("size %d %d\n", LOWORD(lParam), HIWORD(lParam));
        break;
    case WM_SYSCOMMAND:
        std::printf("syscommand %04x\n", wParam);
        break;
    case WM_DESTROY:
        std::printf("destroy\n");
        PostQuitMessage(0);
        return 0;
    default:
        if (message >= WM_USER)
            std::printf("message %04x %04x %08x\n", message, wParam, (unsigned)lParam);
        break;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

HWND MakeWindow(HINSTANCE instance, DWORD style, int x, int y, int width, int height) {
    HWND hwnd =
        CreateWindow("UserProbe", "probe", style, x, y, width, height, 0, 0, instance, nullptr);
    ShowWindow(hwnd, SW_SHOW);
    return hwnd;
}

int RunWindow(HINSTANCE instance) {
    MakeWindow(instance, WS_POPUP, 0, 0, ScreenWidth(), ScreenHeight());
    PostMessage(WindowFirstTopLevel(), WM_USER + 1, 0, 0);
    MSG msg;
    while (GetMessage(&msg, 0, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    std::printf("quit %d\n", msg.wParam);
    return 0;
}

int RunMessageBox(HINSTANCE instance) {
    if (!DisplaySupported()) {
        std::printf("built without SDL2: skipped\n");
        return 77;
    }
    HWND hwnd = MakeWindow(instance, WS_POPUP, 0, 0, 200, 100);
    UpdateWindow(hwnd);
    std::printf("answer %d\n", MessageBox(hwnd, "Insert disk 2", "Setup", MB_RETRYCANCEL));
    return 0;
}

// The desktop's own events reach the window: a script resizes and closes it.
int RunEvents(HINSTANCE instance) {
    if (!DisplaySupported()) {
        std::printf("built without SDL2: skipped\n");
        return 77;
    }
    HWND hwnd = MakeWindow(instance, WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, 50, 50, 300, 200);
    UpdateWindow(hwnd);
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
        DispatchMessage(&msg);
    tellSizes = true;
    std::printf("ready\n");
    std::fflush(stdout);
    while (GetMessage(&msg, 0, 0, 0)) {
        DispatchMessage(&msg);
        std::fflush(stdout);
    }
    std::printf("quit %d\n", msg.wParam);
    return 0;
}

bool TakeScreenshot(const char *script, const char *path) {
    char *argv[] = {const_cast<char *>(script), const_cast<char *>(path), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, script, nullptr, nullptr, argv, environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A binary PPM (P6) with a maxval of 255, as 0x00RRGGBB.
bool ReadPpm(const char *path, int *width, int *height, std::vector<uint32_t> *pixels) {
    FILE *file = std::fopen(path, "rb");
    if (!file)
        return false;
    int maxval = 0;
    bool ok = std::fscanf(file, "P6 %d %d %d", width, height, &maxval) == 3 && maxval == 255 &&
              std::fgetc(file) != EOF && *width > 0 && *height > 0;
    if (ok) {
        std::vector<unsigned char> rgb((size_t)*width * *height * 3);
        ok = std::fread(rgb.data(), 1, rgb.size(), file) == rgb.size();
        pixels->resize((size_t)*width * *height);
        for (size_t i = 0; ok && i < pixels->size(); i++)
            (*pixels)[i] =
                (uint32_t)rgb[3 * i] << 16 | (uint32_t)rgb[3 * i + 1] << 8 | rgb[3 * i + 2];
    }
    std::fclose(file);
    return ok;
}

// Counts the pixels of a window's client area where the X screen differs
// from the layer's own screen.
int Compare(HWND hwnd, int xWidth, int xHeight, const std::vector<uint32_t> &x) {
    TestWindowInfo info;
    TestGetWindowInfo(hwnd, &info);
    const RECT &c = info.clientRect;
    int width = c.right - c.left, height = c.bottom - c.top, differ = 0;
    std::vector<uint32_t> own((size_t)width * height);
    ScreenReadRGB(c.left, c.top, width, height, own.data(), width);
    for (int y = 0; y < height; y++)
        for (int i = 0; i < width; i++) {
            int sx = c.left + i, sy = c.top + y;
            uint32_t shown = sx < xWidth && sy < xHeight ? x[(size_t)sy * xWidth + sx] : ~0u;
            if (shown != own[(size_t)y * width + i] && differ++ < 5)
                std::printf("differs at (%d, %d): X %06x, layer %06x\n", sx, sy, shown,
                            own[(size_t)y * width + i]);
        }
    std::printf("window %04x at (%d, %d) %dx%d: %d pixels differ\n", hwnd, c.left, c.top, width,
                height, differ);
    return differ;
}

int RunDesktop(HINSTANCE instance, const char *script) {
    if (!DisplaySupported()) {
        std::printf("built without SDL2: skipped\n");
        return 77;
    }
    if (!DisplayIsOpen()) {
        std::printf("no desktop display\n");
        return 1;
    }
    HWND popup = MakeWindow(instance, WS_POPUP | WS_THICKFRAME, 40, 30, 300, 200);
    HWND framed = MakeWindow(instance, WS_CAPTION | WS_SYSMENU, 400, 300, 320, 240);
    UpdateWindow(popup);
    UpdateWindow(framed);
    // Everything that is waiting, exposures among them, is painted and
    // presented before the picture is taken.
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
        DispatchMessage(&msg);
    char path[] = "/tmp/user-probe-XXXXXX.ppm";
    int fd = mkstemps(path, 4);
    if (fd < 0)
        return 1;
    close(fd);
    int width = 0, height = 0;
    std::vector<uint32_t> x;
    bool taken = TakeScreenshot(script, path) && ReadPpm(path, &width, &height, &x);
    unlink(path);
    if (!taken) {
        std::printf("no screenshot\n");
        return 1;
    }
    int differ = Compare(popup, width, height, x) + Compare(framed, width, height, x);
    DestroyWindow(popup);
    DestroyWindow(framed);
    return differ == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    HINSTANCE instance = PlatformStartup(argc, argv);
    std::printf("display: %s screen %dx%dx%d\n", DisplayIsOpen() ? "window" : "headless",
                ScreenWidth(), ScreenHeight(), ScreenBitsPerPixel());
    WNDCLASS wc{};
    wc.lpfnWndProc = ProbeProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIcon(instance, MAKEINTRESOURCE(108));
    wc.hbrBackground = GetStockObject(WHITE_BRUSH);
    wc.lpszClassName = "UserProbe";
    RegisterClass(&wc);
    int status = 2;
    if (argc == 2 && std::strcmp(argv[1], "window") == 0)
        status = RunWindow(instance);
    else if (argc == 2 && std::strcmp(argv[1], "events") == 0)
        status = RunEvents(instance);
    else if (argc == 2 && std::strcmp(argv[1], "msgbox") == 0)
        status = RunMessageBox(instance);
    else if (argc == 3 && std::strcmp(argv[1], "desktop") == 0)
        status = RunDesktop(instance, argv[2]);
    else
        std::fprintf(stderr,
                     "usage: user_probe window | events | msgbox | desktop SCREENSHOT-SCRIPT\n");
    std::fflush(stdout);
    PlatformShutdown();
    return status;
}
