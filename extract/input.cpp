/*
 * The reader: packed bytes of the current stream through inputBuffer, never
 * past the stream's packed length, with the engine's DiskPrompt when a read
 * yields nothing.
 */
#include <string.h>

#include "extract_internal.h"

/* ---- Reader state, reset for every stream ------------------------------- */

uint16_t inputPos;
uint16_t inputCount;
uint32_t packedRemaining;
HFILE hInput;

/* Failed fills of this stream: a fill that read nothing hands the decoder
 * 0xFF, which it takes as data and goes on with. */
static unsigned failedFills;

/* The bytes behind the packed data that are the stream's own (the plain
 * framing's checksum) come with its last fill, in one read: a small
 * stream's extraction is then one read of the file. They wait in
 * inputBuffer's slack past inputCount. Every other read is the one the
 * stream asks for, so the handle's position is what those reads leave;
 * while the trailer is held it stands behind it, and TrailerReturned puts
 * it back wherever the trailer would not have been read yet. */
static UINT trailerSize; /* the stream's own bytes behind its data */
static UINT trailerHeld; /* of them, read with the last fill */

void ResetInput(HFILE hFile, uint32_t packed, unsigned trailer) {
    hInput = hFile;
    packedRemaining = packed;
    inputPos = 0;
    inputCount = 0;
    failedFills = 0;
    trailerSize = trailer;
    trailerHeld = 0;
}

void TrailerReturned() {
    if (trailerHeld != 0)
        _llseek(hInput, -(LONG)trailerHeld, SEEK_CUR);
    trailerHeld = 0;
}

UINT TakeTrailer(uint8_t *trailer) {
    UINT held = trailerHeld;
    memcpy(trailer, inputBuffer + inputCount, held);
    trailerHeld = 0;
    if (held == trailerSize)
        return held;
    UINT n = _lread(hInput, trailer + held, trailerSize - held);
    return n == 0xFFFF ? 0 : held + n;
}

static bool ReadFailed(UINT n) {
    return n == 0 || n == 0xFFFF;
}

/* A fill's read: `size` bytes of data, with the trailer when they are the
 * last. The result counts the data only (or is what _lread said: a failure,
 * or more than it was asked for). */
static UINT ReadFill(UINT size) {
    UINT asked = size != 0 && size == packedRemaining ? size + trailerSize : size;
    UINT n = _lread(hInput, inputBuffer, asked);
    if (ReadFailed(n) || n <= size || n > asked)
        return n;
    trailerHeld = n - size;
    return size;
}

/* The 0xFF that a fill which read nothing hands out. */
static uint16_t FailedFill() {
    /* A valid stream's last lookup reads at most 15 bits past its final
     * code; with nobody to supply more, decoding stops a few bytes on. */
    if (diskPromptProc == nullptr && ++failedFills > PAYLOAD_LOOKAHEAD_LIMIT)
        decodeHalted = true;
    return 0xFFFF;
}

uint16_t FillInput() {
    UINT size = packedRemaining < INPUT_READ_SIZE ? (UINT)packedRemaining : INPUT_READ_SIZE;
    UINT n = ReadFill(size);
    if (ReadFailed(n)) {
        if (diskPromptProc == nullptr)
            return FailedFill();
        /* The engine gets the handle as the reads asked for left it. */
        TrailerReturned();
        if (diskPromptProc(packedRemaining, (uint16_t)size) != 0)
            return FailedFill(); /* the engine gave up */
        hInput = installContext.hPayload;
        _llseek(hInput, (LONG)(installContext.readPos - installContext.readBias), SEEK_SET);
        n = ReadFill(size);
        if (ReadFailed(n))
            return FailedFill();
    }
    if (n > size)
        return FailedFill(); /* a reader that claims more than it was asked for */
    packedRemaining -= n;
    installContext.readPos += n;
    inputCount = (uint16_t)n;
    inputPos = 1;
    return inputBuffer[0];
}
