// Ctrl+C, Ctrl+Break and the console's close while an install runs are the
// window's close button on Windows (see cancel_signals.h): they set
// abortFlag, and the engine's own cancel removes what the install wrote.
#include <csignal>

#include "cancel_signals.h"

#include "windows.h" // the seam's: the system's, lean

namespace {

InstallContext *volatile cancelled = nullptr;
volatile LONG caught = 0;
bool installed = false;

// Runs on a thread of the system's: it only sets the flags.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    const int signal = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
    InterlockedCompareExchange(&caught, signal, 0);
    if (InstallContext *context = cancelled)
        context->abortFlag = 1; // polled by the decoder after every byte
    return TRUE;
}

} // namespace

void CatchCancelSignals(InstallContext *context) {
    cancelled = context;
    caught = 0;
    installed = SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
}

void ReleaseCancelSignals() {
    if (!installed)
        return;
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    installed = false;
    cancelled = nullptr;
}

int CancelSignal() {
    return static_cast<int>(caught);
}

// The console's events come on a thread of their own and do not end a box.
int MessageBoxUnlessSignalled(HWND owner, const char *text, const char *caption, UINT type) {
    return caught ? 0 : MessageBox(owner, text, caption, type);
}
