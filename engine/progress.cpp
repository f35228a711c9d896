// The installer's window while files go in: a progress bar over the
// gradient (DisplayGraphics), the status text naming the file, and the
// message pump (UpdateScreen) that keeps the window alive and lets its close
// button reach abortFlag.
//
// Paints are asked for at most PAINTS_PER_SECOND times a second: an install
// of many small files would otherwise spend its time painting one status
// line after another that nobody can read.
#include "engine_state.h"
#include "text_escape.h"
#include "text_format.h"
#include "window_text.h"
#include "windows.h"

ENGINE_EXPORT uint16_t UpdateScreen(uint16_t always1);
ENGINE_EXPORT uint16_t DisplayGraphics(HWND hwnd, HDC hdc);

namespace {

constexpr COLORREF BAR_FRAME = RGB(255, 255, 255);
constexpr COLORREF BAR_TRACK = RGB(0, 0, 0);
constexpr COLORREF BAR_FILL = RGB(0, 255, 0);

int paintedFill = -1;      // fill width last asked to be painted
std::string paintedStatus; // status text last asked to be painted
std::string doingText, currentName;
bool paintedOnce = false;
DWORD lastPaint = 0; // GetTickCount of the last request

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

unsigned Percent() {
    if (engineRun.bytesTotal == 0)
        return 100;
    return static_cast<unsigned>(100 * engineRun.bytesWritten / engineRun.bytesTotal);
}

void SetStatus(const std::string &text) {
    engineRun.status = text;
    engineRun.context->statusText = engineRun.status.c_str();
}

// Invalidates the bar and the status line where they changed since the last
// request.
void RequestPaint(HWND hwnd) {
    RECT bar = BarRect();
    int fill = FillWidth(bar);
    if (fill != paintedFill) {
        paintedFill = fill;
        InvalidateRect(hwnd, &bar, FALSE);
    }
    if (engineRun.status != paintedStatus) {
        paintedStatus = engineRun.status;
        InvalidateStatus(hwnd);
    }
}

// True at most PAINTS_PER_SECOND times a second (and at the first call).
bool PaintDue() {
    DWORD now = GetTickCount();
    if (paintedOnce && now - lastPaint < 1000 / PAINTS_PER_SECOND)
        return false;
    paintedOnce = true;
    lastPaint = now;
    return true;
}

void Pump() {
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
}

} // namespace

void ShowProgress(const char *doing, const std::string &name) {
    doingText = doing;
    currentName = WindowText(EscapeControls(name));
    if (engineRun.context->statusText == nullptr)
        SetStatus(Formatted("%s %s", doingText.c_str(), currentName.c_str()));
}

void PaintNow() {
    HWND hwnd = engineRun.context->hwndMain;
    if (!hwnd || !engineRun.context->statusText)
        return;
    RequestPaint(hwnd);
    UpdateWindow(hwnd);
    Pump(); // shows what was painted
}

void ShowFinished(const std::string &text) {
    SetStatus(WindowText(EscapeControls(text)));
    engineRun.statusFinal = true;
    PaintNow();
}

void ClearStatus() {
    engineRun.context->statusText = nullptr;
    paintedFill = -1;
    paintedStatus.clear();
    paintedOnce = false;
}

// Before every Deflate block: ask for the parts that changed to be painted,
// then dispatch whatever is queued (paints, the close command, timers).
uint16_t UpdateScreen(uint16_t always1) {
    (void)always1;
    HWND hwnd = engineRun.context->hwndMain;
    if (hwnd && !doingText.empty() && PaintDue()) {
        SetStatus(Formatted("%s %s (%u%%)", doingText.c_str(), currentName.c_str(), Percent()));
        RequestPaint(hwnd);
    }
    Pump();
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
