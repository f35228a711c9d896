// Signals as the close button (see cancel_signals.h).
#include "cancel_signals.h"

#include <csignal>

namespace {

constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

InstallContext *volatile cancelled = nullptr;
volatile sig_atomic_t caught = 0;
struct sigaction previous[sizeof SIGNALS / sizeof SIGNALS[0]];
bool installed = false;

void OnCancelSignal(int signal) {
    if (caught == 0)
        caught = signal;
    if (InstallContext *context = cancelled)
        context->abortFlag = 1; // polled by the decoder after every byte
}

} // namespace

void CatchCancelSignals(InstallContext *context) {
    cancelled = context;
    caught = 0;
    struct sigaction action = {};
    action.sa_handler = OnCancelSignal;
    sigfillset(&action.sa_mask);
    // Restarted calls: a read or a message box is not failed by the signal;
    // the install sees abortFlag at its next poll.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < sizeof SIGNALS / sizeof SIGNALS[0]; ++i)
        sigaction(SIGNALS[i], &action, &previous[i]);
    installed = true;
}

void ReleaseCancelSignals() {
    if (!installed)
        return;
    for (size_t i = 0; i < sizeof SIGNALS / sizeof SIGNALS[0]; ++i)
        sigaction(SIGNALS[i], &previous[i], nullptr);
    installed = false;
    cancelled = nullptr;
}

int CancelSignal() {
    return caught;
}

int MessageBoxUnlessSignalled(HWND owner, const char *text, const char *caption, UINT type) {
    sigset_t held, before;
    sigemptyset(&held);
    for (int signal : SIGNALS)
        sigaddset(&held, signal);
    sigprocmask(SIG_BLOCK, &held, &before);
    int answer = caught ? 0 : MessageBox(owner, text, caption, type);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return answer;
}
