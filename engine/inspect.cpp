// Looking into the installer without installing: /LIST prints its files,
// /CHECK runs every file's stream through the launcher's own extractor into
// nothing and checks it as an install would.
#include <cinttypes>
#include <cstdio>

#include "engine_state.h"
#include "file_listing.h"
#include "text_escape.h"
#include "text_format.h"
#include "windows.h"

void ListFiles() {
    for (const std::string &line : ListingLines(engineRun.script))
        std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Every file is checked, each bad one reported as one line on standard
// error; a missing volume or a cancel ends the check. The result is the first
// failure's, and `summary` the line for the person.
int16_t CheckFiles(std::string &summary) {
    InstallContext *ctx = engineRun.context;
    engineRun.bytesTotal += FilesSize(engineRun.script);
    BeginVolumes();
    int16_t result = RESULT_INSTALLED;
    uint64_t checked = 0, bad = 0;
    // Files whose streams refer to a bad one before them in their chain: not
    // decoded, so not blamed for it.
    uint64_t afterBad = 0;
    bool chainBad = false;
    std::string stopped; // what ended the check before its last file
    ForEachFile(engineRun.script, [&](const ScriptFile &f) {
        if (ctx->abortFlag)
            return false;
        chainBad = chainBad && f.chained;
        if (chainBad) {
            ++afterBad;
            return true;
        }
        ShowProgress("Checking", f.name);
        std::string error;
        int16_t r = ExtractFile(f, DISCARD_OUTPUT, error);
        if (r == RESULT_CANCELLED)
            return false;
        if (r == RESULT_MISSING_VOLUME) { // this file is not checked, nor any after it
            result = result == RESULT_INSTALLED ? r : result;
            stopped = engineRun.volumeProblem;
            std::fprintf(stderr, "%s: %s\n", Caption(), EscapeControls(error).c_str());
            Log(Formatted("stopped: %s", error.c_str()));
            return false;
        }
        ++checked;
        // What stopped this stream stops no other: the launcher's outcome
        // fields are sticky, and a stop that was not the close command (a
        // volume, data past the recorded size) is no cancel.
        ctx->abortFlag = 0;
        ctx->extractStatus = EXTRACT_OK;
        if (r == RESULT_INSTALLED)
            return true;
        ++bad;
        chainBad = true;
        if (result == RESULT_INSTALLED)
            result = r;
        std::fprintf(stderr, "%s: %s\n", Caption(), EscapeControls(error).c_str());
        Log(Formatted("bad: %s", error.c_str()));
        return true;
    });
    EndVolumes();
    uint64_t total = FileCount(engineRun.script);
    if (ctx->abortFlag || checked < total) {
        std::string why = afterBad ? Formatted("; %" PRIu64 " after a bad one in its chain not "
                                               "checked (their streams refer to it)",
                                               afterBad)
                                   : std::string();
        why += !stopped.empty() ? "; the rest was not checked: " + stopped
               : ctx->abortFlag ? std::string("; the check was cancelled")
                                : std::string();
        Format(summary, "checked %" PRIu64 " of %" PRIu64 " files, %" PRIu64 " bad%s", checked,
               total, bad, why.c_str());
        if (result == RESULT_INSTALLED)
            result = RESULT_CANCELLED;
    } else if (bad) {
        Format(summary, "%" PRIu64 " files checked, %" PRIu64 " bad", total, bad);
    } else {
        Format(summary, "%" PRIu64 " files checked, all whole", total);
    }
    std::printf("%s: %s\n", Caption(), summary.c_str());
    std::fflush(stdout);
    return result;
}
