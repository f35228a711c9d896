/*
 * The launcher: start-up, the hand-over to the installer engine, shutdown.
 *
 * Module-wide state that the host entry point and the tests read; everything
 * else of the launcher is private to its files.
 */
#ifndef LAUNCHER_LAUNCHER_H
#define LAUNCHER_LAUNCHER_H

#include <stdint.h>

#include "install_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The file offset of the payload header, written into the launcher file by
 * the builder. Alone in the section .payload_slot so the builder finds it
 * through the section headers. */
extern uint32_t payloadOffsetSlot;

/* Which of the launcher's own failures ended the run, for the host's exit
 * status (WinMain itself returns 0 for each of them). */
#define LAUNCH_OK 0
#define LAUNCH_CORRUPT_MEDIA 1 /* "Corrupt installation media detected." shown */
#define LAUNCH_MISSING_DLLS 2  /* "System DLLs corrupt or missing." shown */
#define LAUNCH_NO_WINDOW 3     /* the window class or the window could not be made */
extern int launchFailure;

/* The two reports of the launcher: 0 the media, anything else the engine
 * library. A modal box, caption "Install", owned by the background window. */
void ShowLaunchError(UINT which);

/* A new empty file named PREFIXhhhh.TMP in the system's temporary folder,
 * its full path in buffer (MAX_PATH bytes). FALSE, and an empty buffer, when
 * the system gave no name. */
BOOL MakeTempFileName(LPSTR buffer, LPCSTR prefix);

/* The host's exit status for a run: 10, 11 or 12 for the launcher's own
 * failures (which WinMain ends with 0), else WinMain's result when it lies in
 * 0..255, else 255, so that no failure reads as success. */
int LauncherExitStatus(int16_t result);

/* The command line past the silent switch ("/S" or "/s" as its very first
 * two characters, then the spaces behind it); sets installContext.silent. */
LPSTR SkipSilentSwitch(LPSTR commandLine);

/* Declared as the system declares it where there is one (PASCAL is the
 * system's calling convention there, nothing on the POSIX layer); the result
 * is VornMain's 16-bit one, or 0. */
int PASCAL WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow);

#ifdef __cplusplus
}
#endif

#endif
