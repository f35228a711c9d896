// The state of one run of the engine, and how it reports a failure.
#include <cstdio>

#include "cancel_signals.h"
#include "engine_state.h"
#include "text_escape.h"
#include "windows.h"

EngineRun engineRun;

const char *Caption() {
    return engineRun.caption.empty() ? "Install" : engineRun.caption.c_str();
}

void ReportFailure(const std::string &text) {
    const InstallContext *ctx = engineRun.context;
    std::string shown = EscapeControls(text);
    bool boxed = !ctx->silent && ctx->hwndMain;
    if (boxed)
        MessageBoxUnlessSignalled(ctx->hwndMain, shown.c_str(), Caption(), MB_OK | MB_ICONSTOP);
    // A signal before or during the box: nobody is there to read it.
    if (!boxed || CancelSignal())
        std::fprintf(stderr, "%s: %s\n", Caption(), shown.c_str());
}
