// The state of one run of the engine, and how it reports a failure.
#include <cstdio>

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
    if (ctx->silent || !ctx->hwndMain)
        std::fprintf(stderr, "%s: %s\n", Caption(), shown.c_str());
    else
        MessageBox(ctx->hwndMain, shown.c_str(), Caption(), MB_OK | MB_ICONSTOP);
}
