// The installer's window while files go in: a progress bar over the
// gradient (DisplayGraphics), the status text naming the file, and the
// message pump (UpdateScreen) that keeps the window alive and lets its close
// button reach abortFlag.
#include "engine_state.h"
#include "windows.h"

#define ENGINE_EXPORT extern "C" __attribute__((visibility("default")))

ENGINE_EXPORT uint16_t UpdateScreen(uint16_t always1);
ENGINE_EXPORT uint16_t DisplayGraphics(HWND hwnd, HDC hdc);

namespace {

constexpr COLORREF BAR_FRAME = RGB(255, 255, 255);
constexpr COLORREF BAR_TRACK = RGB(0, 0, 0);
constexpr COLORREF BAR_FILL = RGB(0, 255, 0);

int paintedFill = -1; // fill width last asked to be painted
bool statusChanged = false;

// The bar: half the client width, centred, a 2-pixel frame around the track.
RECT BarRect() {
    const InstallContext *ctx = engineRun.context;
    int width = ctx->clientWidth / 2, height = ctx->clientHeight / 24;
    if (height < 12)
        height = 12;
    RECT r;
    r.left = (ctx->clientWidth - width) / 2;
    r.right = r.left + width;
    r.top = (ctx->clientHeight - height) / 2;
    r.bottom = r.top + height;
    return r;
}

int FillWidth(const RECT &bar) {
    int inner = bar.right - bar.left - 4;
    if (inner <= 0)
        return 0;
    if (engineRun.bytesTotal == 0)
        return inner;
    return static_cast<int>(static_cast<uint64_t>(inner) * engineRun.bytesWritten /
                            engineRun.bytesTotal);
}

void Fill(HDC hdc, int left, int top, int right, int bottom, COLORREF color) {
    if (right <= left || bottom <= top)
        return;
    RECT r = {left, top, right, bottom};
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(hdc, &r, brush);
    DeleteObject(brush);
}

void InvalidateStatus(HWND hwnd) {
    const InstallContext *ctx = engineRun.context;
    HDC hdc = GetDC(hwnd);
    int height = HIWORD(GetTextExtent(hdc, "Wg", 2));
    ReleaseDC(hwnd, hdc);
    RECT strip = {0, ctx->clientHeight - height, ctx->clientWidth, ctx->clientHeight};
    InvalidateRect(hwnd, &strip, FALSE);
}

} // namespace

void ShowInstalling(const std::string &name) {
    engineRun.status = "Installing " + name;
    engineRun.context->statusText = engineRun.status.c_str();
    statusChanged = true;
}

void ClearStatus() {
    engineRun.context->statusText = nullptr;
    paintedFill = -1;
    statusChanged = false;
}

// Before every Deflate block: ask for the parts that changed to be painted,
// then dispatch whatever is queued (paints, the close command, timers).
uint16_t UpdateScreen(uint16_t always1) {
    (void)always1;
    const InstallContext *ctx = engineRun.context;
    HWND hwnd = ctx->hwndMain;
    if (hwnd) {
        RECT bar = BarRect();
        int fill = FillWidth(bar);
        if (fill != paintedFill) {
            paintedFill = fill;
            InvalidateRect(hwnd, &bar, FALSE);
        }
        if (statusChanged) {
            statusChanged = false;
            InvalidateStatus(hwnd);
        }
    }
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    return 0;
}

// Every paint of the background, after the gradient: the progress bar.
uint16_t DisplayGraphics(HWND hwnd, HDC hdc) {
    (void)hwnd;
    if (!engineRun.context || !engineRun.context->statusText)
        return 0;
    RECT bar = BarRect();
    int fill = FillWidth(bar);
    Fill(hdc, bar.left, bar.top, bar.right, bar.bottom, BAR_FRAME);
    Fill(hdc, bar.left + 2, bar.top + 2, bar.right - 2, bar.bottom - 2, BAR_TRACK);
    Fill(hdc, bar.left + 2, bar.top + 2, bar.left + 2 + fill, bar.bottom - 2, BAR_FILL);
    return 0;
}
