// SIGINT, SIGTERM and SIGHUP while an install runs are the window's close
// button: they set abortFlag, so that the engine's own cancel runs and
// removes what the install wrote before VornMain returns normally (and the
// launcher deletes its own temporary files).
#ifndef ENGINE_CANCEL_SIGNALS_H
#define ENGINE_CANCEL_SIGNALS_H

#include "install_context.h"
#include "windows.h"

// From here on the signals set context->abortFlag; a second one while the
// install cleans up changes nothing.
void CatchCancelSignals(InstallContext *context);
// The signals' previous handling, before the library is unloaded. A signal
// that came while caught is not delivered again.
void ReleaseCancelSignals();
// The signal that asked for the cancel, 0 when none did.
int CancelSignal();
// MessageBox, unless a signal has asked for the cancel (then 0, no box). The
// signals are held from that look until the box's wait lets them in, so one
// that comes in between ends the box (as one closed without a button) rather
// than waiting behind it.
int MessageBoxUnlessSignalled(HWND owner, const char *text, const char *caption, UINT type);

#endif
