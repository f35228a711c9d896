/*
 * Inside the platform layer: what the window, queue, paint and display code
 * need of each other. Not part of the Windows interface.
 *
 * Rectangles are in screen coordinates unless a name says otherwise.
 */
#ifndef PLATFORM_USER_INTERNAL_H
#define PLATFORM_USER_INTERNAL_H

#include "windows.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The instance of the executable itself: what PlatformStartup returns and
 * what finds the resources bound into the executable. */
#define EXECUTABLE_INSTANCE ((HINSTANCE)0x0001)

/* One window. Slots never move, so a pointer stays valid while the window
 * lives; a destroyed window's slot has hwnd 0. */
typedef struct Window {
    HWND hwnd;
    HWND parent; /* 0 for a top-level window */
    WNDPROC proc;
    DWORD style;
    RECT rect;        /* the window rectangle, relative to the parent's client area */
    RECT restoreRect; /* where SW_RESTORE puts a maximized window back */
    BOOL visible;
    BOOL maximized;
    RECT update;     /* the update region's bounding box, client coordinates */
    BOOL erase;      /* the next BeginPaint sends WM_ERASEBKGND */
    BOOL destroying; /* inside DestroyWindow: a second one does nothing */
    int classIndex;
    char title[128];
} Window;

/* ---- window.cpp ---------------------------------------------------------- */

Window *WindowFind(HWND hwnd);
/* The window's own rectangle and its client area, both on the screen. */
RECT WindowScreenRect(const Window *window);
RECT WindowClientScreenRect(const Window *window);
/* Shown, and every parent shown: its pixels are on the screen. */
BOOL WindowIsShowing(const Window *window);
/* The frame around a window of the style, and the caption below its top edge. */
int WindowFrameWidth(DWORD style);
int WindowCaptionHeight(DWORD style);
/* The class brush that WM_ERASEBKGND fills with. */
HBRUSH WindowClassBrush(const Window *window);
HICON WindowClassIcon(const Window *window);
const char *WindowClassName(const Window *window);
/* Windows in creation order, for the queue's scans: index 0.. until null. */
Window *WindowAt(int index);
/* The first shown top-level window, else the first top-level window, else 0. */
HWND WindowFirstTopLevel(void);
/* Forgets every window and class without sending anything. */
void WindowsReset(void);
/* Sets the rectangle (parent coordinates) after the user resized a desktop
 * window: WM_SIZE, invalidation. */
void WindowResizedByUser(HWND hwnd, int clientWidth, int clientHeight);

/* ---- message.cpp --------------------------------------------------------- */

/* Appends a message to the queue (posted and injected messages alike). */
BOOL QueuePost(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
/* Drops the window's posted messages and timers when it is destroyed. */
void QueueForgetWindow(HWND hwnd);
void QueueReset(void);
/* Settings-driven input: called after every EndPaint with its count. */
void QueueNotePaint(unsigned paintCount);

/* ---- paint.cpp ----------------------------------------------------------- */

/* Adds a rectangle in client coordinates (null: all of it) to the update region. */
void PaintInvalidate(Window *window, const RECT *rect, BOOL erase);
BOOL PaintNeeded(const Window *window);
/* Dispatches WM_PAINT to every window that needs painting, as a modal loop
 * (a message box) does for the windows behind it. */
void PaintPending(void);
void PaintReset(void);
/* Draws the frame and caption of a shown window on the screen. */
void PaintNonClient(const Window *window);
/* Fills a screen rectangle with the desktop colour (what a window uncovered). */
void PaintDesktop(const RECT *rect);

/* ---- startup.cpp --------------------------------------------------------- */

/* Writes the screenshot that INSTKIT_SCREENSHOT asks for, if it does. */
void WriteScreenshotSetting(void);

/* ---- msgbox.cpp ---------------------------------------------------------- */

void MessageBoxReset(void);
/* Scripted answers of the next headless boxes, in order. */
void MessageBoxSetAnswers(const int *list, int count);
/* A box's wait for `fd` to have something to read: 1 when it has, -1 on an
 * error, 0 when a signal that the process handles came first. SIGINT, SIGTERM
 * and SIGHUP are let in while it waits even if the caller holds them blocked,
 * so a caller that blocks them while it looks at its own flag loses none in
 * between. */
int WaitReadable(int fd);
/* The whole user side back to nothing: windows, classes, queue, paints, boxes. */
void UserReset(void);

/* ---- resource.cpp -------------------------------------------------------- */

#define ICON_SIZE 32
/* The 32x32 image of an icon from LoadIcon, as 0xAARRGGBB rows from the top
 * (transparent where its mask says so); FALSE for a stock icon or an image
 * that is not a 1-, 4- or 8-bit ICO image. */
BOOL IconImage(HICON icon, uint32_t argb[ICON_SIZE * ICON_SIZE]);

/* ---- display_sdl.cpp: a real desktop window per shown top-level window ---- */

/* TRUE when the layer was built with SDL2's headers and can open a display. */
BOOL DisplaySupported(void);
/* Loads SDL2 and opens the video; FALSE (with the reason in `why`) if it cannot. */
BOOL DisplayOpen(char *why, size_t whySize);
void DisplayClose(void);
BOOL DisplayIsOpen(void);
/* The desktop's size, to size the screen of a real window. */
BOOL DisplayDesktopSize(int *width, int *height);
/* Follows a window: shown, hidden, moved or sized, destroyed. */
void DisplayWindowChanged(HWND hwnd);
void DisplayWindowDestroyed(HWND hwnd);
/* Takes the desktop's events into the queue and presents changed pixels. */
void DisplayPump(void);
/* Waits for a desktop event, at most `milliseconds` (negative: no limit). */
void DisplayWait(int milliseconds);
/* A real modal box with the buttons given (IDOK..); `answer` is 0 when it was
 * closed without one or a signal ended its wait (WaitReadable). FALSE when no
 * box could be shown. */
BOOL DisplayMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type, const int *buttons,
                       int count, int *answer);

#ifdef __cplusplus
}
#endif

#endif
