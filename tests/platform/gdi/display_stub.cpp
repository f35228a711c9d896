// Until the window code provides it, a screen change goes nowhere. Weak, so
// that the layer's own definition wins whenever it is linked.
#include "gdi_internal.h"

extern "C" __attribute__((weak)) void DisplayScreenChanged(const RECT *) {}
