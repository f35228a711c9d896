/* Between the window procedure and the painting of the background. */
#ifndef BACKGROUND_BACKGROUND_INTERNAL_H
#define BACKGROUND_BACKGROUND_INTERNAL_H

#include "background.h"

/* The WM_PAINT branch: gradient, the engine's hook, the status text. */
LRESULT PaintBackground(HWND hwnd);

#endif
