// Invalidation and painting: the update region, paint and window DCs, and the
// frames and captions that the layer draws around client areas.
//
// The update region is kept as its bounding box: invalidating two corners
// repaints the rectangle that spans them.
#include "gdi_internal.h"
#include "settings.h"
#include "user_internal.h"

namespace {

// Colours of what the layer draws itself.
constexpr COLORREF DESKTOP_COLOR = RGB(0, 0, 0);
constexpr COLORREF BORDER_COLOR = RGB(0, 0, 0);      // the outermost line of a frame
constexpr COLORREF FRAME_COLOR = RGB(192, 192, 192); // the rest of a frame
constexpr COLORREF CAPTION_COLOR = RGB(0, 0, 128);

unsigned paintCount; // EndPaint calls since start-up

bool IsEmpty(const RECT &r) {
    return r.right <= r.left || r.bottom <= r.top;
}

RECT Intersect(const RECT &a, const RECT &b) {
    RECT r = {a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
              a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
    return IsEmpty(r) ? RECT{0, 0, 0, 0} : r;
}

RECT Union(const RECT &a, const RECT &b) {
    if (IsEmpty(a))
        return b;
    if (IsEmpty(b))
        return a;
    return RECT{a.left < b.left ? a.left : b.left, a.top < b.top ? a.top : b.top,
                a.right > b.right ? a.right : b.right, a.bottom > b.bottom ? a.bottom : b.bottom};
}

RECT Offset(RECT r, int dx, int dy) {
    return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

RECT ClientSize(const Window *window) {
    RECT client = WindowClientScreenRect(window);
    return RECT{0, 0, client.right - client.left, client.bottom - client.top};
}

// The part of the client area that shows on the screen: inside every
// parent's client area, empty while the window is hidden.
RECT VisibleClient(const Window *window) {
    if (!WindowIsShowing(window))
        return RECT{0, 0, 0, 0};
    RECT visible = WindowClientScreenRect(window);
    for (Window *parent = WindowFind(window->parent); parent; parent = WindowFind(parent->parent))
        visible = Intersect(visible, WindowClientScreenRect(parent));
    return visible;
}

HDC CreateClippedDC(const Window *window, const RECT &clip) {
    RECT client = WindowClientScreenRect(window);
    return DCCreate(window->hwnd, client.left, client.top, &clip, 1);
}

// A frame ring of the given thickness just inside `outer`.
void FillRing(const RECT &outer, int thickness, COLORREF color) {
    if (thickness <= 0)
        return;
    RECT top = {outer.left, outer.top, outer.right, outer.top + thickness};
    RECT bottom = {outer.left, outer.bottom - thickness, outer.right, outer.bottom};
    RECT left = {outer.left, outer.top, outer.left + thickness, outer.bottom};
    RECT right = {outer.right - thickness, outer.top, outer.right, outer.bottom};
    const RECT sides[] = {top, bottom, left, right};
    for (const RECT &side : sides)
        ScreenFillRect(&side, color);
}

} // namespace

extern "C" {

void PaintInvalidate(Window *window, const RECT *rect, BOOL erase) {
    if (!WindowIsShowing(window))
        return; // nothing of a hidden window is on the screen to repaint
    RECT client = ClientSize(window);
    RECT added = Intersect(rect ? *rect : client, client);
    if (IsEmpty(added))
        return;
    window->update = Union(window->update, added);
    if (erase)
        window->erase = TRUE;
}

BOOL PaintNeeded(const Window *window) {
    return !IsEmpty(window->update);
}

void PaintReset(void) {
    paintCount = 0;
}

void PaintNonClient(const Window *window) {
    RECT outer = WindowScreenRect(window);
    RECT visible = outer;
    for (Window *parent = WindowFind(window->parent); parent; parent = WindowFind(parent->parent))
        visible = Intersect(visible, WindowClientScreenRect(parent));
    if (IsEmpty(visible) || window->parent != 0)
        return; // child frames are not drawn
    int frame = WindowFrameWidth(window->style);
    FillRing(outer, frame > 0 ? 1 : 0, BORDER_COLOR);
    RECT inner = {outer.left + 1, outer.top + 1, outer.right - 1, outer.bottom - 1};
    FillRing(inner, frame - 1, FRAME_COLOR);
    int caption = WindowCaptionHeight(window->style);
    if (caption > 0) {
        RECT bar = {outer.left + frame, outer.top + frame, outer.right - frame,
                    outer.top + frame + caption};
        ScreenFillRect(&bar, CAPTION_COLOR);
    }
}

void PaintDesktop(const RECT *rect) {
    ScreenFillRect(rect, DESKTOP_COLOR);
}

WINAPI void InvalidateRect(HWND hwnd, const RECT *rect, BOOL erase) {
    if (hwnd == 0) {
        for (int i = 0; Window *window = WindowAt(i); i++)
            if (window->hwnd)
                PaintInvalidate(window, nullptr, erase);
        return;
    }
    if (Window *window = WindowFind(hwnd))
        PaintInvalidate(window, rect, erase);
}

// Validating a part of the bounding box shrinks it only when the part spans
// one whole side; otherwise the box stays invalid, to be painted again.
WINAPI void ValidateRect(HWND hwnd, const RECT *rect) {
    Window *window = WindowFind(hwnd);
    if (!window)
        return;
    RECT &u = window->update;
    RECT v = rect ? Intersect(*rect, u) : u;
    if (IsEmpty(v))
        return;
    bool fullWidth = v.left == u.left && v.right == u.right;
    bool fullHeight = v.top == u.top && v.bottom == u.bottom;
    if (fullWidth && fullHeight)
        u = RECT{0, 0, 0, 0};
    else if (fullWidth && v.top == u.top)
        u.top = v.bottom;
    else if (fullWidth && v.bottom == u.bottom)
        u.bottom = v.top;
    else if (fullHeight && v.left == u.left)
        u.left = v.right;
    else if (fullHeight && v.right == u.right)
        u.right = v.left;
    if (IsEmpty(u))
        window->erase = FALSE;
}

// What a modal loop does for the windows behind it: every window that needs
// painting gets its WM_PAINT, in creation order, once.
void PaintPending(void) {
    for (int i = 0; Window *window = WindowAt(i); i++) {
        if (window->hwnd == 0 || !PaintNeeded(window))
            continue;
        MSG msg = {};
        msg.hwnd = window->hwnd;
        msg.message = WM_PAINT;
        DispatchMessage(&msg);
    }
}

WINAPI void UpdateWindow(HWND hwnd) {
    Window *window = WindowFind(hwnd);
    if (window && PaintNeeded(window))
        SendMessage(hwnd, WM_PAINT, 0, 0);
}

WINAPI HDC GetDC(HWND hwnd) {
    if (hwnd == 0) {
        RECT screen = {0, 0, ScreenWidth(), ScreenHeight()};
        return DCCreate(0, 0, 0, &screen, 1);
    }
    Window *window = WindowFind(hwnd);
    return window ? CreateClippedDC(window, VisibleClient(window)) : 0;
}

WINAPI int ReleaseDC(HWND, HDC hdc) {
    if (hdc == 0)
        return 0;
    DCDestroy(hdc);
    return 1;
}

// Validates the update region and clips the DC to it; WM_ERASEBKGND first
// when the invalidation asked for erasing.
WINAPI HDC BeginPaint(HWND hwnd, PAINTSTRUCT *paint) {
    Window *window = WindowFind(hwnd);
    if (!window || !paint)
        return 0;
    *paint = PAINTSTRUCT{};
    RECT update = window->update;
    BOOL erase = window->erase;
    window->update = RECT{0, 0, 0, 0};
    window->erase = FALSE;
    RECT client = WindowClientScreenRect(window);
    RECT clip = Intersect(VisibleClient(window), Offset(update, client.left, client.top));
    HDC hdc = CreateClippedDC(window, clip);
    if (!hdc)
        return 0;
    paint->hdc = hdc;
    paint->rcPaint = update;
    if (erase)
        paint->fErase = SendMessage(hwnd, WM_ERASEBKGND, hdc, 0) == 0;
    return hdc;
}

// Counts the paint: a screenshot or a scripted input may be due after it.
WINAPI void EndPaint(HWND, const PAINTSTRUCT *paint) {
    if (paint && paint->hdc)
        DCDestroy(paint->hdc);
    paintCount++;
    if (GetSettings()->screenshotAt == paintCount)
        WriteScreenshotSetting();
    QueueNotePaint(paintCount);
}

} // extern "C"
