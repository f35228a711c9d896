// SIGINT, SIGTERM and SIGHUP while an install runs are the window's close
// button: they set abortFlag, so that the engine's own cancel runs and
// removes what the install wrote before VornMain returns normally (and the
// launcher deletes its own temporary files).
#ifndef ENGINE_CANCEL_SIGNALS_H
#define ENGINE_CANCEL_SIGNALS_H

#include "install_context.h"

// From here on the signals set context->abortFlag; a second one while the
// install cleans up changes nothing.
void CatchCancelSignals(InstallContext *context);
// The signals' previous handling, before the library is unloaded. A signal
// that came while caught is not delivered again.
void ReleaseCancelSignals();
// The signal that asked for the cancel, 0 when none did.
int CancelSignal();

#endif
