/*
 * The Windows 3.1 calls that the launcher and its engines make, for POSIX hosts.
 *
 * One header stands in for the system's: Windows names, types and constant
 * values, declared here from what the callers expect of each call. Handles are
 * 16-bit values from the layer's own tables and never 0 for a live object.
 * Every function has C linkage and is exported from the launcher executable
 * (WINAPI), so that an engine library resolves it from the launcher that loads
 * it and both share one message queue and one screen.
 *
 * The POSIX code behind it is split by family, under platform/posix/:
 * kernel/ (files and temporary names, global memory, modules, programs and
 * the end of the session, strings), user/ (windows, the message queue,
 * painting, message boxes, resources, metrics, start-up), gdi/ (the software
 * screen, device contexts, brushes and palettes, text and the system font),
 * display/ (a real desktop window through SDL2) and settings/. The test
 * interface is platform/testing/platform_testing.h.
 */
#ifndef PLATFORM_WINDOWS_H
#define PLATFORM_WINDOWS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h> /* SEEK_SET, SEEK_CUR, SEEK_END for _llseek */

#ifdef __cplusplus
extern "C" {
#endif

/* Exported from the launcher to the engines it loads; nothing else is. */
#define WINAPI __attribute__((visibility("default")))
#define CALLBACK
#define FAR
#define NEAR
#define PASCAL

/* ---- Basic types -------------------------------------------------------- */

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint16_t UINT; /* 16 bits, as on Windows 3.1 */
typedef int16_t BOOL;  /* 16 bits, as on Windows 3.1 */
typedef uint16_t ATOM;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef void *LPVOID;
typedef const void *LPCVOID;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef uint16_t HANDLE;
typedef uint16_t HWND;
typedef uint16_t HINSTANCE;
typedef uint16_t HMODULE;
typedef uint16_t HGLOBAL;
typedef uint16_t HDC;
typedef uint16_t HGDIOBJ;
typedef uint16_t HBRUSH;
typedef uint16_t HPEN;
typedef uint16_t HFONT;
typedef uint16_t HPALETTE;
typedef uint16_t HBITMAP;
typedef uint16_t HRGN;
typedef uint16_t HICON;
typedef uint16_t HCURSOR;
typedef uint16_t HMENU;
typedef int16_t HFILE; /* the POSIX descriptor; HFILE_ERROR on failure */

typedef uint16_t WPARAM; /* 16 bits, as on Windows 3.1 */
typedef int32_t LPARAM;
typedef int32_t LRESULT;
typedef uint32_t COLORREF;
#define CLR_INVALID 0xFFFFFFFFu

typedef LRESULT(CALLBACK *WNDPROC)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
typedef void(CALLBACK *TIMERPROC)(HWND hwnd, UINT message, UINT idTimer, DWORD time);
typedef void (*FARPROC)(void);

/* ---- Macros ------------------------------------------------------------- */

#define LOWORD(l) ((WORD)((DWORD)(l)&0xFFFF))
#define HIWORD(l) ((WORD)(((DWORD)(l) >> 16) & 0xFFFF))
#define LOBYTE(w) ((BYTE)((w)&0xFF))
#define HIBYTE(w) ((BYTE)(((WORD)(w) >> 8) & 0xFF))
#define MAKELONG(lo, hi) ((LONG)(((DWORD)(WORD)(lo)) | (((DWORD)(WORD)(hi)) << 16)))
#define MAKELPARAM(lo, hi) ((LPARAM)MAKELONG(lo, hi))

#define RGB(r, g, b) \
    ((COLORREF)(((DWORD)(BYTE)(r)) | (((DWORD)(BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))
#define PALETTERGB(r, g, b) (0x02000000UL | RGB(r, g, b))
#define PALETTEINDEX(i) ((COLORREF)(0x01000000UL | (DWORD)(WORD)(i)))
#define GetRValue(rgb) ((BYTE)((rgb)&0xFF))
#define GetGValue(rgb) ((BYTE)(((rgb) >> 8) & 0xFF))
#define GetBValue(rgb) ((BYTE)(((rgb) >> 16) & 0xFF))

#define MAKEINTRESOURCE(i) ((LPCSTR)(uintptr_t)(WORD)(i))
#define IS_INTRESOURCE(p) (((uintptr_t)(p) >> 16) == 0)

/* The host's longest path: every buffer that holds a path is this long. */
#define MAX_PATH 4096

/* ---- Structures --------------------------------------------------------- */

typedef struct tagRECT {
    int left;
    int top;
    int right;
    int bottom;
} RECT, *LPRECT;
typedef const RECT *LPCRECT;

typedef struct tagPOINT {
    int x;
    int y;
} POINT;

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *LPMSG;

typedef struct tagPAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[16];
} PAINTSTRUCT;

typedef struct tagWNDCLASS {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
} WNDCLASS;

typedef struct tagPALETTEENTRY {
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;
} PALETTEENTRY;

typedef struct tagLOGPALETTE {
    WORD palVersion;
    WORD palNumEntries;
    PALETTEENTRY palPalEntry[1];
} LOGPALETTE;

/* ---- Kernel: files ------------------------------------------------------ */

#define HFILE_ERROR ((HFILE)-1)
#define OF_READ 0x0000
#define OF_WRITE 0x0001
#define OF_READWRITE 0x0002
#define OF_SHARE_COMPAT 0x0000
#define OF_SHARE_EXCLUSIVE 0x0010
#define OF_SHARE_DENY_WRITE 0x0020
#define OF_SHARE_DENY_READ 0x0030
#define OF_SHARE_DENY_NONE 0x0040

WINAPI HFILE _lopen(LPCSTR path, int mode);
WINAPI HFILE _lcreat(LPCSTR path, int attributes);
WINAPI LONG _llseek(HFILE file, LONG offset, int origin);
/* 0xFFFF on error. */
WINAPI UINT _lread(HFILE file, void *buffer, UINT count);
/* Writes all count bytes or fails with 0xFFFF. */
WINAPI UINT _lwrite(HFILE file, const void *buffer, UINT count);
WINAPI HFILE _lclose(HFILE file);
WINAPI BOOL DeleteFile(LPCSTR path);

/* The executable's own path; 0 and an empty buffer when it does not fit. */
WINAPI int GetModuleFileName(HINSTANCE instance, LPSTR buffer, int size);
/* PREFIXhhhh.TMP inside the process's private folder under $TMPDIR (else
 * /tmp), created exclusively, owner-only; buffer holds MAX_PATH bytes.
 * Returns the number used, 0 on failure (the reason on standard error when
 * TMPDIR is at fault). */
WINAPI UINT GetTempFileName(BYTE drive, LPCSTR prefix, UINT unique, LPSTR buffer);

/* ---- Kernel: global memory ---------------------------------------------- */

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_NOCOMPACT 0x0010
#define GMEM_NODISCARD 0x0020
#define GMEM_ZEROINIT 0x0040
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

/* Blocks never move; sizes are 32-bit. */
WINAPI HGLOBAL GlobalAlloc(UINT flags, DWORD size);
WINAPI void *GlobalLock(HGLOBAL mem);
WINAPI BOOL GlobalUnlock(HGLOBAL mem);
/* 0 on success, the handle on failure. */
WINAPI HGLOBAL GlobalFree(HGLOBAL mem);
/* The handle of the block that starts at the address, 0 if none. */
WINAPI HGLOBAL GlobalHandle(const void *address);
WINAPI DWORD GlobalSize(HGLOBAL mem);

/* ---- Kernel: modules and programs --------------------------------------- */

/* A handle of 32 or more, or an error code below 32. An absolute path is
 * taken as it stands, never searched. */
WINAPI HINSTANCE LoadLibrary(LPCSTR path);
WINAPI FARPROC GetProcAddress(HINSTANCE module, LPCSTR name);
WINAPI void FreeLibrary(HINSTANCE module);
WINAPI FARPROC MakeProcInstance(FARPROC proc, HINSTANCE instance);
WINAPI void FreeProcInstance(FARPROC proc);

/* Started without a shell; 32 or more on success. */
WINAPI UINT WinExec(LPCSTR commandLine, UINT showCommand);

#define EW_RESTARTWINDOWS 0x42
#define EW_REBOOTSYSTEM 0x43

/* Never ends the host: reports the request on standard error, returns 0. */
WINAPI BOOL ExitWindows(DWORD returnCode, UINT reserved);
/* Runs the program with its arguments and waits for it. */
WINAPI BOOL ExitWindowsExec(LPCSTR program, LPCSTR arguments);

WINAPI int lstrlen(LPCSTR text);
WINAPI LPSTR lstrcpy(LPSTR dest, LPCSTR src);
WINAPI LPSTR lstrcat(LPSTR dest, LPCSTR src);
WINAPI int lstrcmpi(LPCSTR a, LPCSTR b);
WINAPI DWORD GetTickCount(void);

/* ---- User interface: messages ------------------------------------------- */

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUERYENDSESSION 0x0011
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_ENDSESSION 0x0016
#define WM_SHOWWINDOW 0x0018
#define WM_ACTIVATEAPP 0x001C
#define WM_GETMINMAXINFO 0x0024
#define WM_WINDOWPOSCHANGING 0x0046
#define WM_WINDOWPOSCHANGED 0x0047
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_NCPAINT 0x0085
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_QUERYNEWPALETTE 0x030F
#define WM_PALETTEISCHANGING 0x0310
#define WM_PALETTECHANGED 0x0311
#define WM_USER 0x0400

#define SC_SIZE 0xF000
#define SC_MOVE 0xF010
#define SC_MINIMIZE 0xF020
#define SC_MAXIMIZE 0xF030
#define SC_CLOSE 0xF060
#define SC_RESTORE 0xF120

#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

#define VK_RETURN 0x0D
#define VK_ESCAPE 0x1B

WINAPI BOOL GetMessage(MSG *msg, HWND hwnd, UINT filterMin, UINT filterMax);
WINAPI BOOL PeekMessage(MSG *msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove);
WINAPI BOOL TranslateMessage(const MSG *msg);
WINAPI LONG DispatchMessage(const MSG *msg);
WINAPI BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
WINAPI LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
WINAPI void PostQuitMessage(int exitCode);
WINAPI UINT SetTimer(HWND hwnd, UINT idTimer, UINT elapse, TIMERPROC proc);
WINAPI BOOL KillTimer(HWND hwnd, UINT idTimer);

/* ---- User interface: windows -------------------------------------------- */

#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002

#define WS_OVERLAPPED 0x00000000UL
#define WS_POPUP 0x80000000UL
#define WS_CHILD 0x40000000UL
#define WS_MINIMIZE 0x20000000UL
#define WS_VISIBLE 0x10000000UL
#define WS_DISABLED 0x08000000UL
#define WS_MAXIMIZE 0x01000000UL
#define WS_CAPTION 0x00C00000UL
#define WS_BORDER 0x00800000UL
#define WS_DLGFRAME 0x00400000UL
#define WS_SYSMENU 0x00080000UL
#define WS_THICKFRAME 0x00040000UL
#define WS_MINIMIZEBOX 0x00020000UL
#define WS_MAXIMIZEBOX 0x00010000UL
#define WS_OVERLAPPEDWINDOW \
    (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)

#define CW_USEDEFAULT ((int)(short)0x8000)

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9

#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXCURSOR 13
#define SM_CYCURSOR 14
#define SM_CYMENU 15
#define SM_CXFULLSCREEN 16
#define SM_CYFULLSCREEN 17
#define SM_CXFRAME 32
#define SM_CYFRAME 33

#define IDI_APPLICATION MAKEINTRESOURCE(32512)
#define IDC_ARROW MAKEINTRESOURCE(32512)
#define IDC_WAIT MAKEINTRESOURCE(32514)

/* 0 when the class name is already registered by the process. */
WINAPI ATOM RegisterClass(const WNDCLASS *wndClass);
WINAPI BOOL UnregisterClass(LPCSTR className, HINSTANCE instance);
WINAPI HWND CreateWindow(LPCSTR className, LPCSTR title, DWORD style, int x, int y, int width,
                         int height, HWND parent, HMENU menu, HINSTANCE instance, void *param);
WINAPI BOOL DestroyWindow(HWND hwnd);
WINAPI BOOL IsWindow(HWND hwnd);
WINAPI BOOL IsWindowVisible(HWND hwnd);
WINAPI BOOL ShowWindow(HWND hwnd, int showCommand);
WINAPI BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
WINAPI BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
WINAPI void GetClientRect(HWND hwnd, RECT *rect);
WINAPI void GetWindowRect(HWND hwnd, RECT *rect);
WINAPI void SetWindowText(HWND hwnd, LPCSTR text);
WINAPI LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
WINAPI int GetSystemMetrics(int index);
WINAPI HICON LoadIcon(HINSTANCE instance, LPCSTR name);
WINAPI HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name);

/* ---- User interface: painting ------------------------------------------- */

WINAPI void InvalidateRect(HWND hwnd, const RECT *rect, BOOL erase);
WINAPI void ValidateRect(HWND hwnd, const RECT *rect);
/* Sends WM_PAINT at once when the update region is not empty. */
WINAPI void UpdateWindow(HWND hwnd);
WINAPI HDC GetDC(HWND hwnd);
WINAPI int ReleaseDC(HWND hwnd, HDC hdc);
WINAPI HDC BeginPaint(HWND hwnd, PAINTSTRUCT *paint);
WINAPI void EndPaint(HWND hwnd, const PAINTSTRUCT *paint);

/* ---- User interface: message boxes -------------------------------------- */

#define MB_OK 0x0000
#define MB_OKCANCEL 0x0001
#define MB_ABORTRETRYIGNORE 0x0002
#define MB_YESNOCANCEL 0x0003
#define MB_YESNO 0x0004
#define MB_RETRYCANCEL 0x0005
#define MB_TYPEMASK 0x000F
#define MB_ICONHAND 0x0010
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x0020
#define MB_ICONEXCLAMATION 0x0030
#define MB_ICONASTERISK 0x0040
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON1 0x0000
#define MB_DEFBUTTON2 0x0100
#define MB_APPLMODAL 0x0000
#define MB_SYSTEMMODAL 0x1000
#define MB_TASKMODAL 0x2000

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

/* Headless: one line "CAPTION: TEXT" on standard error and the scripted answer. */
WINAPI int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

/* ---- Graphics ----------------------------------------------------------- */

#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define OEM_FIXED_FONT 10
#define ANSI_FIXED_FONT 11
#define ANSI_VAR_FONT 12
#define SYSTEM_FONT 13
#define DEVICE_DEFAULT_FONT 14
#define DEFAULT_PALETTE 15
#define SYSTEM_FIXED_FONT 16

#define DRIVERVERSION 0
#define TECHNOLOGY 2
#define HORZSIZE 4
#define VERTSIZE 6
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define NUMBRUSHES 16
#define NUMPENS 18
#define NUMFONTS 22
#define NUMCOLORS 24
#define RASTERCAPS 38
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define SIZEPALETTE 104
#define NUMRESERVED 106
#define COLORRES 108

#define RC_BITBLT 0x0001
#define RC_PALETTE 0x0100

#define PATCOPY 0x00F00021UL
#define PATINVERT 0x005A0049UL
#define DSTINVERT 0x00550009UL
#define BLACKNESS 0x00000042UL
#define WHITENESS 0x00FF0062UL

#define TRANSPARENT 1
#define OPAQUE 2

#define PC_RESERVED 0x01
#define PC_EXPLICIT 0x02
#define PC_NOCOLLAPSE 0x04

WINAPI HGDIOBJ GetStockObject(int object);
WINAPI int GetDeviceCaps(HDC hdc, int index);
WINAPI HBRUSH CreateSolidBrush(COLORREF color);
WINAPI HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
WINAPI BOOL DeleteObject(HGDIOBJ object);
WINAPI BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop);
WINAPI int FillRect(HDC hdc, const RECT *rect, HBRUSH brush);
/* The colour shown at a logical point; CLR_INVALID outside the clip region. */
WINAPI COLORREF GetPixel(HDC hdc, int x, int y);
WINAPI HPALETTE CreatePalette(const LOGPALETTE *palette);
WINAPI HPALETTE SelectPalette(HDC hdc, HPALETTE palette, BOOL forceBackground);
/* The number of logical entries newly mapped into the system palette. */
WINAPI UINT RealizePalette(HDC hdc);
WINAPI COLORREF SetTextColor(HDC hdc, COLORREF color);
WINAPI COLORREF SetBkColor(HDC hdc, COLORREF color);
WINAPI int SetBkMode(HDC hdc, int mode);
/* Width in the low word, height in the high word. */
WINAPI DWORD GetTextExtent(HDC hdc, LPCSTR text, int count);
WINAPI BOOL TextOut(HDC hdc, int x, int y, LPCSTR text, int count);

/* ---- Host start-up ------------------------------------------------------ */

/* Runs before any other call of the layer: keeps descriptors 0-2 open, reads
 * the settings, picks the display. Returns the executable's instance. */
WINAPI HINSTANCE PlatformStartup(int argc, char **argv);
/* Runs once when the process is about to end (screenshot on exit, display). */
WINAPI void PlatformShutdown(void);

#ifdef __cplusplus
}
#endif

#endif
