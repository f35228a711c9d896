/*
 * The reader: packed bytes of the current stream through inputBuffer, never
 * past the stream's packed length, with the engine's DiskPrompt when a read
 * yields nothing.
 */
#include "extract_internal.h"

/* ---- Reader state, reset for every stream ------------------------------- */

uint16_t inputPos;
uint16_t inputCount;
uint32_t packedRemaining;
HFILE hInput;

/* ---- Truncation accounting ----------------------------------------------
 * A failed fill hands the decoder 0xFF, which it cannot tell from data. To
 * know afterwards whether such a byte was used, bytes are counted in stream
 * order: handedOut is the number handed out before inputBuffer's current
 * contents (failed fills included), firstFailedBit the stream bit index of
 * the first byte that came from a failed fill. */
static uint64_t handedOut;
static uint64_t firstFailedBit;
static unsigned failedFills;

void ResetInput(HFILE hFile, uint32_t packed) {
    hInput = hFile;
    packedRemaining = packed;
    inputPos = 0;
    inputCount = 0;
    handedOut = 0;
    firstFailedBit = UINT64_MAX;
    failedFills = 0;
}

static bool ReadFailed(UINT n) {
    return n == 0 || n == 0xFFFF;
}

/* The 0xFF that a fill which read nothing hands out. */
static uint16_t FailedFill() {
    uint64_t position = handedOut + inputPos;
    if (firstFailedBit == UINT64_MAX)
        firstFailedBit = position * 8;
    handedOut++;
    /* A valid stream's last lookup reads at most 15 bits past its final
     * code; with nobody to supply more, decoding stops a few bytes on. */
    if (diskPromptProc == nullptr && ++failedFills > PAYLOAD_LOOKAHEAD_LIMIT)
        decodeHalted = true;
    return 0xFFFF;
}

uint16_t FillInput() {
    UINT size = packedRemaining < INPUT_READ_SIZE ? (UINT)packedRemaining : INPUT_READ_SIZE;
    UINT n = _lread(hInput, inputBuffer, size);
    if (ReadFailed(n)) {
        if (diskPromptProc == nullptr)
            return FailedFill();
        if (diskPromptProc(packedRemaining, (uint16_t)size) != 0)
            return FailedFill(); /* the engine gave up */
        hInput = installContext.hPayload;
        _llseek(hInput, (LONG)(installContext.readPos - installContext.readBias), SEEK_SET);
        n = _lread(hInput, inputBuffer, size);
        if (ReadFailed(n))
            return FailedFill();
    }
    if (n > size)
        return FailedFill(); /* a reader that claims more than it was asked for */
    handedOut += inputCount;
    packedRemaining -= n;
    installContext.readPos += n;
    inputCount = (uint16_t)n;
    inputPos = 1;
    return inputBuffer[0];
}

bool ConsumedFailedFill(unsigned bitsHeld) {
    uint64_t consumed = (handedOut + inputPos) * 8 - bitsHeld;
    return consumed > firstFailedBit;
}
