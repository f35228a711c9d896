/*
 * The extractor's buffers, and the delivery of each filled window to memory
 * or to the writer with the CRC-32 of what was delivered (crc32.cpp).
 */
#include <string.h>

#include "extract_internal.h"

/* ---- Buffers: allocated once for the process ---------------------------- */

uint8_t *slidingWindow; /* WINDOW_BLOCK_SIZE bytes, zero-filled once */
uint8_t *windowOutput;
uint8_t *windowFloor;
/* Where output index 0 lay in the block when the stream's first window went
 * to the sink: the 32 KB before it are the history the stream started with. */
static uint8_t *streamHistory;
static HGLOBAL windowBlock;
uint8_t *inputBuffer; /* INPUT_BLOCK_SIZE bytes, locked from start to end */
static HGLOBAL inputBlock;
DynamicTables *blockTables;
static HGLOBAL tableBlock;
const uint32_t *crcTable;   /* 256 entries: the first slice of crcSlices */
uint32_t (*crcSlices)[256]; /* CRC_SLICES of 256 entries */
static HGLOBAL crcBlock;

/* ---- Output of the current stream --------------------------------------- */

uint16_t windowFill;
uint32_t outputTarget;
uint32_t crcRegister;
uint32_t streamCrc;

uint8_t *memoryOutLimit;

static void *AllocateLocked(UINT flags, DWORD size, HGLOBAL *block) {
    *block = GlobalAlloc(flags, size);
    if (*block == 0)
        return nullptr;
    void *address = GlobalLock(*block);
    if (address == nullptr) {
        GlobalFree(*block);
        *block = 0;
    }
    return address;
}

static void ReleaseLocked(HGLOBAL *block) {
    if (*block == 0)
        return;
    GlobalUnlock(*block);
    GlobalFree(*block);
    *block = 0;
}

int InitExtractBuffers(void) {
    if (ExtractBuffersReady())
        return 0;
    slidingWindow =
        (uint8_t *)AllocateLocked(GMEM_FIXED | GMEM_ZEROINIT, WINDOW_BLOCK_SIZE, &windowBlock);
    inputBuffer = (uint8_t *)AllocateLocked(GMEM_MOVEABLE, INPUT_BLOCK_SIZE, &inputBlock);
    crcSlices = (uint32_t(*)[256])AllocateLocked(GMEM_FIXED, CRC_SLICES * 256 * sizeof(uint32_t),
                                                 &crcBlock);
    blockTables = (DynamicTables *)AllocateLocked(GMEM_FIXED | GMEM_ZEROINIT, sizeof(DynamicTables),
                                                  &tableBlock);
    if (slidingWindow == nullptr || inputBuffer == nullptr || crcSlices == nullptr ||
        blockTables == nullptr) {
        FreeExtractBuffers();
        return 1;
    }
    BuildCrcTables(crcSlices);
    crcTable = crcSlices[0];
    SetWindow(slidingWindow + WINDOW_SIZE);
    return 0;
}

void FreeExtractBuffers(void) {
    ReleaseLocked(&windowBlock);
    slidingWindow = nullptr;
    windowOutput = nullptr;
    windowFloor = nullptr;
    ReleaseLocked(&inputBlock);
    inputBuffer = nullptr;
    ReleaseLocked(&crcBlock);
    crcSlices = nullptr;
    crcTable = nullptr;
    ReleaseLocked(&tableBlock);
    blockTables = nullptr;
}

bool ExtractBuffersReady() {
    return slidingWindow != nullptr && inputBuffer != nullptr && crcTable != nullptr &&
           blockTables != nullptr;
}

/* Copies into the memory sink up to memoryOutLimit; false when the output
 * did not fit. */
static bool CopyToMemory(uint16_t count) {
    uint8_t *out = installContext.memoryOut;
    size_t room = count;
    if (memoryOutLimit != nullptr)
        room = out < memoryOutLimit ? (size_t)(memoryOutLimit - out) : 0;
    size_t copied = count < room ? count : room;
    memmove(out, WindowOutput(), copied);
    installContext.memoryOut = out + copied;
    return copied == count;
}

static bool InWindowBlock(const uint8_t *window) {
    return window >= slidingWindow && window < slidingWindow + WINDOW_BLOCK_SIZE;
}

/* Whether a window and its overrun fit in the memory sink at `sink`, under
 * its bound. */
static bool SinkHasRoom(const uint8_t *sink) {
    return sink != nullptr && memoryOutLimit != nullptr && !decodeHalted &&
           sink <= memoryOutLimit &&
           (size_t)(memoryOutLimit - sink) >= WINDOW_SIZE + WINDOW_OVERRUN;
}

/* The stream's first window: in the memory sink itself where it fits there,
 * its history left in the block (CopyAcrossStart reads it). */
void StartWindow() {
    uint8_t *sink = installContext.memoryOut;
    if (!SinkHasRoom(sink))
        return;
    streamHistory = windowOutput;
    windowOutput = sink;
    windowFloor = sink;
}

void CopyAcrossStart(uint8_t *to, unsigned distance, unsigned length) {
    size_t at = (size_t)(to - windowFloor);
    for (unsigned i = 0; i < length; i++, at++)
        to[i] = at < distance ? streamHistory[(ptrdiff_t)at - (ptrdiff_t)distance]
                              : windowFloor[at - distance];
}

/* The stream's first window built in the sink, whose history is still the
 * block's. */
static bool FirstInSink() {
    return windowFloor == windowOutput;
}

/* Where the window after a full one is built: in the memory sink where the
 * full one now lies right before its next byte and a window with its
 * overrun fits under the bound; else in the block, after the full one, or
 * at the block's start, the full one copied before it. */
static void NextWindow(bool inPlace, unsigned carried) {
    uint8_t *full = windowOutput;
    uint8_t *sink = installContext.memoryOut;
    if (SinkHasRoom(sink)) {
        if (!inPlace)
            memcpy(sink, full + WINDOW_SIZE, carried);
        SetWindow(sink);
        return;
    }
    uint8_t *after = full + WINDOW_SIZE;
    if (InWindowBlock(full) &&
        after + WINDOW_SIZE + WINDOW_OVERRUN <= slidingWindow + WINDOW_BLOCK_SIZE) {
        SetWindow(after);
        return;
    }
    memmove(slidingWindow, full, WINDOW_SIZE + carried);
    SetWindow(slidingWindow + WINDOW_SIZE);
}

void FlushWindow(unsigned carried) {
    if (windowFill == 0)
        return;
    /* Built in the sink itself (NextWindow) unless the engine moved it. */
    bool inPlace = installContext.memoryOut == windowOutput;
    if (inPlace) {
        installContext.memoryOut += windowFill;
    } else if (installContext.memoryOut != nullptr) {
        if (!CopyToMemory(windowFill)) {
            /* The block behind memoryOut is full: the stream is longer than
             * its owner said, so it is bad data and decoding stops. */
            if (installContext.extractStatus == EXTRACT_OK)
                installContext.extractStatus = EXTRACT_BADDATA;
            decodeHalted = true;
        }
    } else {
        uint16_t written =
            fileWriteProc != nullptr ? fileWriteProc(outputTarget, WindowOutput(), windowFill) : 0;
        if (written != windowFill) {
            installContext.abortFlag = 1;
            installContext.extractStatus = EXTRACT_WRITEFAILED;
        }
    }
    streamCrc = UpdateCrc(WindowOutput(), windowFill);
    if (windowFill == WINDOW_SIZE) {
        NextWindow(inPlace, carried);
    } else if (InWindowBlock(windowOutput)) {
        memcpy(windowOutput - WINDOW_SIZE, windowOutput, windowFill);
    } else if (FirstInSink()) {
        /* The block's history takes this window's bytes first. */
        memcpy(streamHistory - WINDOW_SIZE, windowOutput, windowFill);
        SetWindow(streamHistory);
    } else {
        /* The history before this window lies in the sink, delivered: the
         * block takes it, this window's bytes first. */
        memcpy(slidingWindow, windowOutput, windowFill);
        memcpy(slidingWindow + windowFill, windowOutput - WINDOW_SIZE + windowFill,
               WINDOW_SIZE - windowFill);
        SetWindow(slidingWindow + WINDOW_SIZE);
    }
    windowFill = 0;
}

void LeaveMemorySink() {
    if (InWindowBlock(windowOutput))
        return;
    if (FirstInSink()) {
        SetWindow(streamHistory); /* nothing delivered: the history is as it was */
        return;
    }
    memcpy(slidingWindow, windowOutput - WINDOW_SIZE, WINDOW_SIZE);
    SetWindow(slidingWindow + WINDOW_SIZE);
}

/* The whole of target is the handle: its low 16 bits where HFILE is 16-bit,
 * all of it where the system's handles are wider. */
uint16_t DefaultFileWrite(uint32_t target, const uint8_t *bytes, uint16_t count) {
    return (uint16_t)_lwrite((HFILE)target, (const char *)bytes, count);
}
