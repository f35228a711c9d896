/*
 * The Windows 3.1 calls that the launcher and its engines make, on Win32 and
 * Win64: the system's own <windows.h>, and the few calls that Win32 lacks or
 * gives another meaning, supplied by this folder with the behaviour that the
 * POSIX layer documents.
 *
 * Found through -iquote, so that "windows.h" is this file and <windows.h> is
 * the system's. Each supplied call keeps its Windows 3.1 name through a macro,
 * as the system's headers map their own names to the A or W functions:
 *
 *   GetTempFileName   PREFIXhhhh.TMP in a private folder of the process under
 *                     GetTempPath (the first argument, a drive, is ignored)
 *   DeleteFile        also removes that folder once its last file is gone
 *   GetModuleFileName an empty buffer when the path does not fit
 *   _lopen            shared with every other opener, deletion included: an
 *                     open file (the running installer's own) can be renamed,
 *                     as on the POSIX layer
 *   ExitWindows       the request is reported on standard error and refused,
 *                     unless INSTKIT_EXITWINDOWS=allow asks for it to be done
 *   ExitWindowsExec   runs the program (a full path only: never looked for)
 *                     with its arguments and waits for it
 *   WinExec           the command line's program by its full path only
 *   LoadLibrary       a full path only; PlatformStartup has limited every
 *                     search for a library by name to the system folder
 *   GetTextExtent     width in the low word, height in the high word
 *   MessageBox        answered from INSTKIT_MSGBOX without a box while answers
 *                     remain; else the system's box
 *   TextOut           the system's, given UTF-8
 *   EndPaint          INSTKIT_SCREENSHOT_AT and INSTKIT_INPUT's paint items
 *   ShowWindow        SW_SHOWMAXIMIZED also gives the window the maximised
 *                     size as its normal one, for a window manager that
 *                     leaves it at that size
 *
 * The texts of MessageBox, GetTextExtent and TextOut, and the paths that
 * ExitWindowsExec and WinExec start, are UTF-8, and go to the system's wide
 * calls: the ANSI ones would read them in the ANSI code page. (The window's
 * class and title, both ASCII, stay the ANSI calls'.)
 */
#ifndef PLATFORM_WIN32_WINDOWS_H
#define PLATFORM_WIN32_WINDOWS_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN /* keeps rpcndr.h's global `byte` out */
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <stddef.h>
#include <stdint.h>
#include <stdio.h> /* SEEK_SET, SEEK_CUR, SEEK_END for _llseek */

#ifdef __cplusplus
extern "C" {
#endif

/* ExitWindows' return codes of Windows 3.1. */
#ifndef EW_RESTARTWINDOWS
#define EW_RESTARTWINDOWS 0x42
#endif
#ifndef EW_REBOOTSYSTEM
#define EW_REBOOTSYSTEM 0x43
#endif

UINT WINAPI Win16GetTempFileName(BYTE drive, LPCSTR prefix, UINT unique, LPSTR buffer);
BOOL WINAPI Win16DeleteFile(LPCSTR path);
int WINAPI Win16GetModuleFileName(HINSTANCE instance, LPSTR buffer, int size);
HFILE WINAPI Win16OpenFile(LPCSTR path, int mode);
BOOL WINAPI Win16ExitWindows(DWORD returnCode, UINT reserved);
BOOL WINAPI Win16ExitWindowsExec(LPCSTR program, LPCSTR arguments);
UINT WINAPI Win16WinExec(LPCSTR commandLine, UINT showCommand);
HINSTANCE WINAPI Win16LoadLibrary(LPCSTR path);
DWORD WINAPI Win16GetTextExtent(HDC hdc, LPCSTR text, int count);
BOOL WINAPI Win16TextOut(HDC hdc, int x, int y, LPCSTR text, int count);
int WINAPI Win16MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
BOOL WINAPI Win16EndPaint(HWND hwnd, const PAINTSTRUCT *paint);
BOOL WINAPI Win16ShowWindow(HWND hwnd, int command);

#undef GetTempFileName
#define GetTempFileName Win16GetTempFileName
#undef DeleteFile
#define DeleteFile Win16DeleteFile
#undef GetModuleFileName
#define GetModuleFileName Win16GetModuleFileName
#define _lopen Win16OpenFile
#undef ExitWindows
#define ExitWindows Win16ExitWindows
#define ExitWindowsExec Win16ExitWindowsExec
#define WinExec Win16WinExec
#undef LoadLibrary
#define LoadLibrary Win16LoadLibrary
#define GetTextExtent Win16GetTextExtent
#undef TextOut
#define TextOut Win16TextOut
#undef MessageBox
#define MessageBox Win16MessageBox
#define EndPaint Win16EndPaint
#define ShowWindow Win16ShowWindow

/* As on the POSIX layer: before any other call (reads the settings), and
 * once when the process is about to end (removes the temporary folder). */
HINSTANCE WINAPI PlatformStartup(int argc, char **argv);
void WINAPI PlatformShutdown(void);

#ifdef __cplusplus
}
#endif

#endif
