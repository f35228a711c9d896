/* Between the files of the Windows seam. */
#ifndef PLATFORM_WIN32_INTERNAL_H
#define PLATFORM_WIN32_INTERNAL_H

#ifdef __cplusplus
extern "C" {
#endif

/* The screenshot at exit (INSTKIT_SCREENSHOT without INSTKIT_SCREENSHOT_AT)
 * of the window painted last, if any. */
void ScreenshotAtExit(void);

#ifdef __cplusplus
}
#endif

#endif
