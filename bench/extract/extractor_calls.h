// The calls through which extract_bench drives one build of the extractor:
// the one linked into it (the test build's flags) or the one in
// extract_shipped.so (the carried launcher's flags), each with its own
// platform layer, so that handles and module state are that build's own.
#ifndef BENCH_EXTRACT_EXTRACTOR_CALLS_H
#define BENCH_EXTRACT_EXTRACTOR_CALLS_H

#include "extract.h"

struct ExtractorCalls {
    int (*init)();
    void (*release)();
    uint16_t (*extract)(HFILE, uint32_t, uint32_t);
    HFILE (*open)(LPCSTR, int);
    LONG (*seek)(HFILE, LONG, int);
    HFILE (*close)(HFILE);
    InstallContext *context;
    FileWriteProc *writer;
    uint8_t **limit; // memoryOutLimit
};

// The build's calls, filled in by whichever file is compiled with it.
#define EXTRACTOR_CALLS                                                                  \
    ExtractorCalls {                                                                     \
        InitExtractBuffers, FreeExtractBuffers, ExtractStream, _lopen, _llseek, _lclose, \
            &installContext, &fileWriteProc, &memoryOutLimit                             \
    }

// The one symbol extract_shipped.so exports.
#define SHIPPED_EXTRACTOR_ENTRY "ShippedExtractorCalls"
extern "C" const ExtractorCalls *ShippedExtractorCalls();

#endif
