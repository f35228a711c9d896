// Window classes and windows: creation, placement, showing, destruction and
// the default window procedure.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "faults.h"
#include "gdi_internal.h"
#include "user_internal.h"

namespace {

// Keeps registered window classes and live windows in two fixed tables and implements the class
// and window calls on top of them. A window is a slot in its table, found by handle, and
// CreateWindow fills a free slot while Forget clears it again. Changes to position, visibility and
// maximized state go through a few internal helpers that update the slot, send the matching
// messages and notify painting and the display. A window procedure may destroy its own window
// during any message, so code that goes on after a send looks the handle up again first.
constexpr int MAX_CLASSES = 32;
constexpr int MAX_WINDOWS = 64;
constexpr HWND FIRST_HANDLE = 0x0100;

// The slot owns its copy of the class name, so the caller's string need not outlive registration.
struct WindowClass {
    BOOL used;
    WNDCLASS wc;
    char name[64];
};

WindowClass classes[MAX_CLASSES];
Window windows[MAX_WINDOWS];
HWND nextHandle = FIRST_HANDLE;
int defaultPlacements; // windows placed by CW_USEDEFAULT so far: the cascade step

// Compares without regard to case, so "Main" and "MAIN" name the same class. Returns -1 when no
// used slot matches.
int FindClass(LPCSTR name) {
    for (int i = 0; i < MAX_CLASSES; i++)
        if (classes[i].used && strcasecmp(classes[i].name, name) == 0)
            return i;
    return -1;
}

} // namespace

// One width serves all four sides. The tests run from the thickest style down, and a caption style
// contains both WS_BORDER and WS_DLGFRAME, so a captioned window without WS_THICKFRAME falls
// through to the thin border.
extern "C" int WindowFrameWidth(DWORD style) {
    if (style & WS_THICKFRAME)
        return GetSystemMetrics(SM_CXFRAME);
    if ((style & WS_DLGFRAME) && !(style & WS_BORDER))
        return GetSystemMetrics(SM_CXDLGFRAME);
    if (style & WS_BORDER)
        return GetSystemMetrics(SM_CXBORDER);
    return 0;
}

extern "C" int WindowCaptionHeight(DWORD style) {
    // WS_CAPTION is made of two bits, so the whole mask is compared; WS_BORDER alone must not
    // yield a caption.
    return (style & WS_CAPTION) == WS_CAPTION ? GetSystemMetrics(SM_CYCAPTION) : 0;
}

namespace {

// The client area inside a window rectangle, in the same coordinates.
RECT ClientInside(const RECT &rect, DWORD style) {
    int frame = WindowFrameWidth(style);
    // With a frame of 4 and a caption of 20, a window of (0, 0, 200, 100) has the client area (4,
    // 24, 196, 96).
    RECT client = {rect.left + frame, rect.top + frame + WindowCaptionHeight(style),
                   rect.right - frame, rect.bottom - frame};
    // A window smaller than its own frame gets an empty client area, never one of negative width
    // or height.
    if (client.right < client.left)
        client.right = client.left;
    if (client.bottom < client.top)
        client.bottom = client.top;
    return client;
}

int Width(const RECT &r) {
    return r.right - r.left;
}

int Height(const RECT &r) {
    return r.bottom - r.top;
}

LRESULT Send(Window *window, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessage(window->hwnd, message, wParam, lParam);
}

// The parent's client size (the screen for a top-level window).
void ParentSize(const Window *window, int *width, int *height) {
    // A parent of 0 finds nothing, which is how a top-level window comes to be measured against
    // the screen.
    Window *parent = WindowFind(window->parent);
    if (!parent) {
        *width = ScreenWidth();
        *height = ScreenHeight();
        return;
    }
    RECT client = ClientInside(parent->rect, parent->style);
    *width = Width(client);
    *height = Height(client);
}

// Maximized, the frame lies just outside the parent's client area and the
// caption stays inside it.
RECT MaximizedRect(const Window *window) {
    int width = 0, height = 0, frame = WindowFrameWidth(window->style);
    ParentSize(window, &width, &height);
    // On a 640x480 screen with a frame of 4 this gives (-4, -4, 644, 484), so the client area is
    // the full 640 wide.
    return RECT{-frame, -frame, width + frame, height + frame};
}

// Handles count up and wrap from 0xFFFF to FIRST_HANDLE, skipping those still in use, so a freed
// handle is not given out again at once. The loop ends because the table holds far fewer windows
// than there are handles.
HWND NewHandle() {
    for (;;) {
        HWND hwnd = nextHandle;
        nextHandle = nextHandle == 0xFFFF ? FIRST_HANDLE : (HWND)(nextHandle + 1);
        if (!WindowFind(hwnd))
            return hwnd;
    }
}

void ShowNow(Window *window) {
    if (window->visible)
        return;
    // The message goes out before the flag changes, so its handler still sees the window as
    // hidden. If the handler destroys the window, the cleared slot has handle 0 and the lookup
    // below fails.
    Send(window, WM_SHOWWINDOW, TRUE, 0);
    if (!WindowFind(window->hwnd))
        return;
    window->visible = TRUE;
    // The style bit and the visible flag must change together, here and in HideNow, because
    // callers read either one.
    window->style |= WS_VISIBLE;
    PaintNonClient(window);
    PaintInvalidate(window, nullptr, TRUE);
    DisplayWindowChanged(window->hwnd);
}

void HideNow(Window *window) {
    if (!window->visible)
        return;
    Send(window, WM_SHOWWINDOW, FALSE, 0);
    if (!WindowFind(window->hwnd))
        return;
    // Both values are taken before the flag is cleared, since WindowIsShowing would answer no
    // afterwards and the uncovered area would not be repainted.
    RECT screen = WindowScreenRect(window);
    bool wasShowing = WindowIsShowing(window);
    window->visible = FALSE;
    window->style &= ~WS_VISIBLE;
    // A hidden window drops its pending update area; ShowNow invalidates the whole window again.
    window->update = RECT{0, 0, 0, 0};
    if (wasShowing)
        PaintDesktop(&screen);
    DisplayWindowChanged(window->hwnd);
}

// Moves and sizes a window: WM_SIZE and WM_MOVE for what changed, and a shown
// window is drawn anew where it now is.
void Place(Window *window, const RECT &rect, bool redraw) {
    RECT old = window->rect;
    bool sized = Width(old) != Width(rect) || Height(old) != Height(rect);
    bool moved = old.left != rect.left || old.top != rect.top;
    if (!sized && !moved)
        return;
    bool showing = WindowIsShowing(window);
    if (showing && redraw) {
        // The old area is painted over while the slot still holds the old rectangle; after the
        // assignment below it could not be worked out.
        RECT screen = WindowScreenRect(window);
        PaintDesktop(&screen);
    }
    window->rect = rect;
    RECT client = ClientInside(rect, window->style);
    // The handle is kept in a local because a destroyed window's slot is cleared, and the checks
    // after each message need the original value.
    HWND hwnd = window->hwnd;
    // The size sent is that of the client area, and the position sent with WM_MOVE is the client
    // area's corner in the parent's coordinates, not the frame's.
    if (sized)
        Send(window, WM_SIZE, window->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED,
             MAKELPARAM(Width(client), Height(client)));
    if (moved && WindowFind(hwnd))
        Send(window, WM_MOVE, 0, MAKELPARAM(client.left, client.top));
    if (!WindowFind(hwnd))
        return;
    if (showing && redraw) {
        PaintNonClient(window);
        PaintInvalidate(window, nullptr, TRUE);
    }
    DisplayWindowChanged(hwnd);
}

void Maximize(Window *window) {
    // Returning early also protects restoreRect: a second pass would overwrite it with the
    // maximized rectangle.
    if (window->maximized)
        return;
    window->restoreRect = window->rect;
    // Set before Place runs, because Place reads the flag to choose between SIZE_MAXIMIZED and
    // SIZE_RESTORED; Restore clears it first for the same reason.
    window->maximized = TRUE;
    window->style |= WS_MAXIMIZE;
    Place(window, MaximizedRect(window), true);
}

void Restore(Window *window) {
    if (!window->maximized)
        return;
    window->maximized = FALSE;
    window->style &= ~WS_MAXIMIZE;
    Place(window, window->restoreRect, true);
}

// Where CW_USEDEFAULT puts a window. Overlapped windows cascade, each one a
// caption and a frame further down and right, three quarters of the screen
// in size; pop-up and child windows get 0.
void DefaultPlacement(DWORD style, int *x, int *y, int *width, int *height) {
    bool overlapped = (style & (WS_POPUP | WS_CHILD)) == 0;
    // A default x replaces y as well, whatever the caller passed for it; likewise a default width
    // replaces the height.
    if (*x == CW_USEDEFAULT) {
        *x = *y = 0;
        if (overlapped) {
            int step = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFRAME);
            int offset = step * defaultPlacements++;
            // On a 640x480 screen the window is 480x360, so offsets up to 120 fit. With a step of
            // 24 the seventh window would start at 144, so it goes back to 0, and the count of 1
            // puts the next one at 24.
            if (offset + ScreenWidth() * 3 / 4 > ScreenWidth() ||
                offset + ScreenHeight() * 3 / 4 > ScreenHeight()) {
                defaultPlacements = 1;
                offset = 0;
            }
            *x = *y = offset;
        }
    }
    if (*width == CW_USEDEFAULT) {
        *width = overlapped ? ScreenWidth() * 3 / 4 : 0;
        *height = overlapped ? ScreenHeight() * 3 / 4 : 0;
    }
}

// The title as given, cut to fit; none for a resource number.
void SetTitle(Window *window, LPCSTR title) {
    // Cleared first, so a null title or a resource number leaves an empty string.
    window->title[0] = 0;
    if (title && !IS_INTRESOURCE(title))
        std::snprintf(window->title, sizeof window->title, "%s", title);
}

// Frees the slot of a window that never finished its creation.
void Forget(Window *window) {
    // The queue and the display are told while the slot still holds the handle; clearing the slot
    // is what makes it free for reuse.
    QueueForgetWindow(window->hwnd);
    DisplayWindowDestroyed(window->hwnd);
    *window = Window{};
}

} // namespace

extern "C" {

// Handle 0 marks a free slot, so it must be refused here or it would match the first empty one.
// The result points into the table and is good only while that window lives.
Window *WindowFind(HWND hwnd) {
    if (hwnd == 0)
        return nullptr;
    for (Window &window : windows)
        if (window.hwnd == hwnd)
            return &window;
    return nullptr;
}

// Gives the slot itself, which may be free; hwnd is 0 then. Null only when the index is out of
// range.
Window *WindowAt(int index) {
    return index >= 0 && index < MAX_WINDOWS ? &windows[index] : nullptr;
}

// A child's rectangle is relative to its parent's client area. This and WindowClientScreenRect
// call each other up the chain of parents until a top-level window adds no offset: a child at left
// 10 in a client area starting at 104 lies at 114.
RECT WindowScreenRect(const Window *window) {
    RECT rect = window->rect;
    if (Window *parent = WindowFind(window->parent)) {
        RECT origin = WindowClientScreenRect(parent);
        rect.left += origin.left;
        rect.right += origin.left;
        rect.top += origin.top;
        rect.bottom += origin.top;
    }
    return rect;
}

RECT WindowClientScreenRect(const Window *window) {
    return ClientInside(WindowScreenRect(window), window->style);
}

// A window shows only if it and all its ancestors are visible, so hiding a parent hides the
// children without touching their own flags.
BOOL WindowIsShowing(const Window *window) {
    for (const Window *w = window; w; w = WindowFind(w->parent))
        if (!w->visible)
            return FALSE;
    return TRUE;
}

HBRUSH WindowClassBrush(const Window *window) {
    // The index stays valid for the window's life, because UnregisterClass refuses a class that
    // still has windows.
    return classes[window->classIndex].wc.hbrBackground;
}

HICON WindowClassIcon(const Window *window) {
    return classes[window->classIndex].wc.hIcon;
}

const char *WindowClassName(const Window *window) {
    return classes[window->classIndex].name;
}

// Prefers the first visible top-level window in slot order, then the first hidden one, then 0.
// Slots are reused, so this need not be the order of creation.
HWND WindowFirstTopLevel(void) {
    HWND first = 0;
    for (const Window &window : windows) {
        if (window.hwnd == 0 || window.parent != 0)
            continue;
        if (window.visible)
            return window.hwnd;
        if (first == 0)
            first = window.hwnd;
    }
    return first;
}

// Clears the tables directly, without WM_DESTROY or any other message, and starts handles and the
// cascade afresh.
void WindowsReset(void) {
    for (Window &window : windows)
        window = Window{};
    for (WindowClass &c : classes)
        c = WindowClass{};
    nextHandle = FIRST_HANDLE;
    defaultPlacements = 0;
}

void WindowResizedByUser(HWND hwnd, int clientWidth, int clientHeight) {
    Window *window = WindowFind(hwnd);
    if (!window)
        return;
    RECT rect = window->rect;
    RECT client = ClientInside(rect, window->style);
    // Only the difference in client size is added, so frame and caption keep their share and the
    // top left corner stays put: a client width going from 300 to 320 moves the right edge by 20.
    rect.right += clientWidth - Width(client);
    rect.bottom += clientHeight - Height(client);
    Place(window, rect, true);
}

WINAPI ATOM RegisterClass(const WNDCLASS *wndClass) {
    // Counted before the fault check, so calls made to fail are counted too.
    CountCall("RegisterClass");
    if (FaultFires(TEST_FAULT_REGISTERCLASS))
        return 0;
    // The resource number test must come before strlen, which would otherwise read a small integer
    // as an address.
    if (!wndClass || !wndClass->lpszClassName || IS_INTRESOURCE(wndClass->lpszClassName) ||
        !wndClass->lpfnWndProc)
        return 0;
    size_t length = std::strlen(wndClass->lpszClassName);
    // Names of 1 to 63 characters fit the slot with their terminator; a name already registered is
    // refused.
    if (length == 0 || length >= sizeof classes[0].name || FindClass(wndClass->lpszClassName) >= 0)
        return 0;
    for (int i = 0; i < MAX_CLASSES; i++) {
        if (classes[i].used)
            continue;
        classes[i].used = TRUE;
        classes[i].wc = *wndClass;
        std::memcpy(classes[i].name, wndClass->lpszClassName, length + 1);
        classes[i].wc.lpszClassName = classes[i].name;
        classes[i].wc.lpszMenuName = nullptr; // menus are not modelled
        // The atom is 0xC000 plus the slot number, so it is never 0, the value that means failure.
        return (ATOM)(0xC000 + i);
    }
    return 0;
}

WINAPI BOOL UnregisterClass(LPCSTR className, HINSTANCE) {
    if (!className || IS_INTRESOURCE(className))
        return FALSE;
    int index = FindClass(className);
    if (index < 0)
        return FALSE;
    for (const Window &window : windows)
        if (window.hwnd && window.classIndex == index)
            return FALSE; // still in use
    classes[index] = WindowClass{};
    return TRUE;
}

WINAPI HWND CreateWindow(LPCSTR className, LPCSTR title, DWORD style, int x, int y, int width,
                         int height, HWND parent, HMENU, HINSTANCE, void *) {
    CountCall("CreateWindow");
    if (FaultFires(TEST_FAULT_CREATEWINDOW))
        return 0;
    if (!className || IS_INTRESOURCE(className))
        return 0;
    int classIndex = FindClass(className);
    if (classIndex < 0)
        return 0;
    // A child needs a living parent, since its position is measured from the parent's client area.
    if ((style & WS_CHILD) && !WindowFind(parent))
        return 0;
    Window *window = nullptr;
    for (Window &slot : windows)
        if (slot.hwnd == 0) {
            window = &slot;
            break;
        }
    if (!window)
        return 0;

    // Runs on the caller's style, before the caption bits are added, and only after the checks
    // that can refuse the call, so a refused call does not use up a cascade step.
    DefaultPlacement(style, &x, &y, &width, &height);
    *window = Window{};
    window->hwnd = NewHandle();
    window->parent = (style & WS_CHILD) ? parent : 0; // a top-level window's owner is not kept
    window->classIndex = classIndex;
    window->proc = classes[classIndex].wc.lpfnWndProc;
    // An overlapped window always has a caption and a border.
    if ((style & (WS_POPUP | WS_CHILD)) == 0)
        style |= WS_CAPTION;
    // The window starts hidden and unmaximized whatever was asked; the local style keeps both bits
    // for the ShowWindow call at the end.
    window->style = style & ~(WS_VISIBLE | WS_MAXIMIZE);
    // Negative sizes become 0, so right and bottom never fall before left and top.
    window->rect = RECT{x, y, x + (width > 0 ? width : 0), y + (height > 0 ? height : 0)};
    window->restoreRect = window->rect;
    SetTitle(window, title);
    HWND hwnd = window->hwnd;

    // The creation data cannot travel in a 32-bit lParam on this host: 0.
    if (!Send(window, WM_NCCREATE, 0, 0)) {
        if (WindowFind(hwnd))
            Forget(window);
        return 0;
    }
    // Unlike a refused WM_NCCREATE, -1 here takes the full DestroyWindow path with its messages.
    if (WindowFind(hwnd) && Send(window, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(hwnd);
        return 0;
    }
    if (!WindowFind(hwnd))
        return 0;
    // Worked out only now, because the WM_CREATE handler may already have moved or sized the
    // window.
    RECT client = ClientInside(window->rect, window->style);
    Send(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(Width(client), Height(client)));
    if (WindowFind(hwnd))
        Send(window, WM_MOVE, 0, MAKELPARAM(client.left, client.top));
    // Showing comes last, after the procedure has learned its size and position.
    if (WindowFind(hwnd) && (style & WS_VISIBLE))
        ShowWindow(hwnd, (style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED : SW_SHOW);
    return WindowFind(hwnd) ? hwnd : 0;
}

WINAPI BOOL DestroyWindow(HWND hwnd) {
    Window *window = WindowFind(hwnd);
    if (!window || window->destroying)
        return FALSE;
    // Blocks re-entry: a handler that calls DestroyWindow on the same window during the messages
    // below gets FALSE instead of starting over.
    window->destroying = TRUE;
    HideNow(window);
    if (WindowFind(hwnd))
        Send(window, WM_DESTROY, 0, 0);
    // The parent hears WM_DESTROY before its children go and WM_NCDESTROY after them. Its slot
    // stays filled meanwhile, so the children can still find it.
    for (Window &child : windows)
        if (child.hwnd && child.parent == hwnd)
            DestroyWindow(child.hwnd);
    Send(window, WM_NCDESTROY, 0, 0);
    if (WindowFind(hwnd))
        Forget(window);
    return TRUE;
}

WINAPI BOOL IsWindow(HWND hwnd) {
    return WindowFind(hwnd) != nullptr;
}

WINAPI BOOL IsWindowVisible(HWND hwnd) {
    Window *window = WindowFind(hwnd);
    return window && WindowIsShowing(window);
}

// Minimizing is not modelled: those commands show the window as it is.
WINAPI BOOL ShowWindow(HWND hwnd, int showCommand) {
    Window *window = WindowFind(hwnd);
    if (!window)
        return FALSE;
    // The return value is the window's own flag from before the call, regardless of whether its
    // parents were visible.
    BOOL wasVisible = window->visible;
    switch (showCommand) {
    case SW_HIDE:
        HideNow(window);
        break;
    case SW_SHOWMAXIMIZED:
        // Maximizing comes before showing, so a hidden window is first painted at its final size.
        Maximize(window);
        if (WindowFind(hwnd))
            ShowNow(window);
        break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
        Restore(window);
        if (WindowFind(hwnd))
            ShowNow(window);
        break;
    default:
        ShowNow(window);
        break;
    }
    return wasVisible;
}

// Shows or hides only when the flags say so: a hidden window stays hidden.
WINAPI BOOL SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT flags) {
    Window *window = WindowFind(hwnd);
    if (!window)
        return FALSE;
    RECT rect = window->rect;
    if (!(flags & SWP_NOMOVE)) {
        // The size is read from the old edges before left and top change: (10, 10, 110, 60) moved
        // to (50, 20) becomes (50, 20, 150, 70).
        rect.right = x + Width(rect);
        rect.bottom = y + Height(rect);
        rect.left = x;
        rect.top = y;
    }
    if (!(flags & SWP_NOSIZE)) {
        // Measured from left and top as the move above left them, so moving and sizing combine in
        // one call.
        rect.right = rect.left + (cx > 0 ? cx : 0);
        rect.bottom = rect.top + (cy > 0 ? cy : 0);
    }
    Place(window, rect, !(flags & SWP_NOREDRAW));
    // The move itself was done, so a window destroyed by its WM_SIZE or WM_MOVE handler still
    // counts as success.
    if (!WindowFind(hwnd))
        return TRUE;
    if (flags & SWP_HIDEWINDOW)
        HideNow(window);
    else if (flags & SWP_SHOWWINDOW)
        ShowNow(window);
    return TRUE;
}

// Passes neither SWP_NOMOVE nor SWP_NOSIZE, so position and size both apply.
WINAPI BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    return SetWindowPos(hwnd, 0, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// The result starts at (0, 0), so right and bottom are the client width and height. An unknown
// handle leaves an empty rectangle.
WINAPI void GetClientRect(HWND hwnd, RECT *rect) {
    if (!rect)
        return;
    *rect = RECT{0, 0, 0, 0};
    if (Window *window = WindowFind(hwnd)) {
        RECT client = ClientInside(window->rect, window->style);
        rect->right = Width(client);
        rect->bottom = Height(client);
    }
}

WINAPI void GetWindowRect(HWND hwnd, RECT *rect) {
    if (!rect)
        return;
    *rect = RECT{0, 0, 0, 0};
    if (Window *window = WindowFind(hwnd))
        *rect = WindowScreenRect(window);
}

WINAPI void SetWindowText(HWND hwnd, LPCSTR text) {
    Window *window = WindowFind(hwnd);
    if (!window)
        return;
    // Writes the title straight into the slot; the window procedure gets no message about it.
    SetTitle(window, text);
    if (WindowIsShowing(window))
        PaintNonClient(window);
    DisplayWindowChanged(hwnd);
}

WINAPI LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
    Window *window = WindowFind(hwnd);
    if (!window)
        return 0;
    switch (message) {
    // CreateWindow gives up on a zero answer to WM_NCCREATE, so this must be nonzero.
    case WM_NCCREATE:
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_SYSCOMMAND:
        // The low four bits of a system command are reserved in Windows and must be masked off:
        // 0xF063 has to match SC_CLOSE, 0xF060.
        switch (wParam & 0xFFF0) {
        case SC_CLOSE:
            // Sent as WM_CLOSE rather than destroying directly, so a window procedure can handle
            // the message and keep its window open.
            SendMessage(hwnd, WM_CLOSE, 0, 0);
            break;
        case SC_MAXIMIZE:
            ShowWindow(hwnd, SW_SHOWMAXIMIZED);
            break;
        case SC_RESTORE:
            ShowWindow(hwnd, SW_RESTORE);
            break;
        default:
            break;
        }
        return 0;
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_ERASEBKGND: {
        HBRUSH brush = WindowClassBrush(window);
        // Without a class brush nothing is filled, and 0 reports that the background was not
        // erased.
        if (!brush)
            return 0;
        RECT client;
        GetClientRect(hwnd, &client);
        FillRect((HDC)wParam, &client, brush);
        return 1;
    }
    case WM_PAINT: {
        PAINTSTRUCT paint;
        BeginPaint(hwnd, &paint);
        EndPaint(hwnd, &paint);
        return 0;
    }
    default:
        return 0;
    }
}

} // extern "C"
