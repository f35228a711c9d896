/*
 * The layer's settings: environment variables, read once at start-up (and
 * again by TestResetPlatform, which stands for a fresh process).
 * docs/platform-settings.md lists them.
 */
#ifndef PLATFORM_SETTINGS_H
#define PLATFORM_SETTINGS_H

#include "windows.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum DisplayChoice { DISPLAY_AUTO, DISPLAY_HEADLESS, DISPLAY_WINDOW } DisplayChoice;

/* Where a scripted input item is delivered. */
typedef enum InputPoint { INPUT_AT_PAINT, INPUT_AT_MESSAGE } InputPoint;

typedef struct InputItem {
    InputPoint point;
    unsigned count; /* after the Nth EndPaint / the Nth message taken (1-based) */
    BOOL close;     /* WM_SYSCOMMAND SC_CLOSE to the first top-level window */
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
} InputItem;

/* The software screen: each side 1..32767 (what a 16-bit coordinate holds),
 * and at most this many pixels (4 bytes each: 128 MB), which an 8K desktop
 * of 7680 x 4320 fits. */
#define SCREEN_MAX_SIDE 32767
#define SCREEN_MAX_PIXELS (1L << 25)

#define SETTINGS_MAX_ANSWERS 64
#define SETTINGS_MAX_INPUTS 16

typedef struct Settings {
    DisplayChoice display;
    BOOL screenGiven; /* INSTKIT_SCREEN was set and valid */
    int screenWidth;
    int screenHeight;
    int screenBits;
    int answers[SETTINGS_MAX_ANSWERS]; /* scripted message box answers, IDOK.. */
    int answerCount;
    int answerFd; /* -1: none */
    char screenshot[MAX_PATH];
    unsigned screenshotAt; /* 0: at exit */
    InputItem inputs[SETTINGS_MAX_INPUTS];
    int inputCount;
    char sdlPath[MAX_PATH]; /* empty: the default library name */
} Settings;

/* Reads every setting from the environment; a malformed value is reported
 * in one line on standard error and the default taken. */
void SettingsLoad(void);
const Settings *GetSettings(void);

/* A message box answer word ("ok", "retry", ...) or number; 0 if neither. */
int SettingsParseAnswer(const char *word, size_t length);

#ifdef __cplusplus
}
#endif

#endif
