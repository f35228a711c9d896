/*
 * Test-only view of the platform layer: its state and its faults.
 *
 * Tests read windows, pixels and palettes and inject input and failures
 * through these calls; the launcher and engines never use them, and they are
 * not exported from the launcher executable.
 */
#ifndef PLATFORM_TESTING_H
#define PLATFORM_TESTING_H

#include "windows.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Whole-layer state -------------------------------------------------- */

/* Back to the state of a fresh process: no windows, classes, objects,
 * messages, timers or faults; a headless screen of the given size and depth
 * (1, 4, 8, 16 or 24 bits per pixel) with the system palette at its start. */
void TestResetPlatform(int width, int height, int bitsPerPixel);

/* ---- Windows ------------------------------------------------------------ */

typedef struct TestWindowInfo {
    BOOL exists;
    BOOL visible;
    BOOL maximized;
    DWORD style;
    RECT windowRect; /* screen coordinates */
    RECT clientRect; /* screen coordinates of the client area */
    char className[64];
    char title[128];
} TestWindowInfo;

/* FALSE when hwnd names no window. */
BOOL TestGetWindowInfo(HWND hwnd, TestWindowInfo *info);
/* The update region's bounding box (empty when nothing is invalid). */
void TestGetUpdateRect(HWND hwnd, RECT *rect);

/* ---- The screen --------------------------------------------------------- */

/* The colour that shows at a screen pixel, as RGB. */
COLORREF TestGetPixel(int x, int y);
/* The stored pixel value: the system palette index on 1-, 4- and 8-bit
 * screens, 0x00RRGGBB on 16- and 24-bit screens (16-bit: expanded). */
DWORD TestGetPixelValue(int x, int y);
/* The 256 entries of the system palette (8-bit screens; fixed colours of
 * 1- and 4-bit screens in the first 2 or 16 entries). */
void TestGetSystemPalette(PALETTEENTRY entries[256]);
/* Writes the screen as a BMP file; FALSE on failure. */
BOOL TestWriteScreenshot(const char *path);

/* ---- Input -------------------------------------------------------------- */

/* Delivers a message as the display would: queued for GetMessage and
 * PeekMessage (WM_SYSCOMMAND SC_CLOSE for a close button, for instance). */
void TestInjectMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
/* Answers of the next headless message boxes, in order; then the defaults. */
void TestSetMessageBoxAnswers(const int *answers, int count);

/* ---- Faults ------------------------------------------------------------- */

typedef enum TestFault {
    TEST_FAULT_GLOBALALLOC,     /* GlobalAlloc returns 0 */
    TEST_FAULT_GLOBALLOCK,      /* GlobalLock returns null */
    TEST_FAULT_LREAD,           /* _lread returns 0xFFFF */
    TEST_FAULT_LWRITE,          /* _lwrite returns 0xFFFF */
    TEST_FAULT_GETTEMPFILENAME, /* GetTempFileName returns 0 */
    TEST_FAULT_LOPEN,           /* _lopen returns HFILE_ERROR */
    TEST_FAULT_REGISTERCLASS,   /* RegisterClass returns 0 */
    TEST_FAULT_CREATEWINDOW,    /* CreateWindow returns 0 */
    TEST_FAULT_SEALEDCOPY,      /* LoadLibrary cannot make a sealed copy (noexec folder) */
    TEST_FAULT_COUNT
} TestFault;

/* After `skip` further calls succeed, the next `count` calls fail. */
void TestFailCall(TestFault fault, unsigned skip, unsigned count);
/* Short reads: each _lread delivers at most what the sizer returns for the
 * count it was asked for (null: whole reads). */
typedef UINT (*TestReadSizer)(UINT requested);
void TestSetReadSizer(TestReadSizer sizer);
/* Every call of the layer counted since the last reset, by function name
 * ("GlobalAlloc", "_lread", ...). */
unsigned TestCallCount(const char *function);

#ifdef __cplusplus
}
#endif

#endif
