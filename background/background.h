/*
 * The background window: the one window of the launcher, painted with a
 * vertical gradient of GRADIENT_BANDS bands, then the engine's paint hook,
 * then the engine's status text.
 *
 * Start-up fills installContext (payloadFlags, silent, backgroundStyle) and
 * gradientStart/gradientDelta, calls CreateGradientPalette when PF_PALETTE is
 * set, RegisterLauncherClass for the first instance, then CreateLauncherWindow.
 */
#ifndef BACKGROUND_BACKGROUND_H
#define BACKGROUND_BACKGROUND_H

#include <stdint.h>

#include "install_context.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GRADIENT_BANDS 96
#define LAUNCHER_CLASS_NAME "TQMRInstall"
#define LAUNCHER_ICON_ID 108

/* The launcher's own copy of the window handle; 0 until the window exists. */
extern HWND hwndBackground;
/* The 96 band colours as a palette; 0 when there is none. */
extern HPALETTE hGradientPalette;
/* Red, green, blue of band 0, and their change from band 0 to band 95. */
extern int16_t gradientStart[3];
extern int16_t gradientDelta[3];

/* Registers "TQMRInstall"; the atom, or 0 when RegisterClass fails. */
ATOM RegisterLauncherClass(HINSTANCE hInstance);
/* Creates the window hidden, places it by silent and the window mode and
 * paints it when shown. 1 when the window exists, 0 when CreateWindow failed
 * (hwndBackground is then 0). nCmdShow is accepted and not used. */
int CreateLauncherWindow(HINSTANCE hInstance, int nCmdShow);
/* clientWidth/clientHeight := the client area of hwndBackground. */
void RefreshClientSize(void);
LRESULT CALLBACK LauncherWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
/* Builds hGradientPalette from the band colours and realizes it on the
 * screen, on displays of 8 or more bits per pixel only. */
void CreateGradientPalette(void);
/* The colour of band 0..95, as RGB: 16-bit arithmetic, clamped to 0..255. */
COLORREF GradientBandColor(int band);

#ifdef __cplusplus
}
#endif

#endif
