/*
 * ExtractStream: one payload stream from its framing to its checksum.
 */
#include "extract_internal.h"

/* ---- Bit accumulator, shared by the block decoders ---------------------- */

uint32_t bitBuffer;
uint16_t bitCount;
bool decodeHalted;

static uint32_t Le32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* A stream whose length is shorter than its framing is bad data, as a
 * decoding error would be. */
static uint16_t FramingFailed() {
    if (installContext.abortFlag == 0)
        installContext.extractStatus = EXTRACT_BADDATA;
    return INFLATE_INCOMPLETE;
}

/* Results: 0 after a normal end (a CRC mismatch shows only in extractStatus)
 * or for an empty stream; INFLATE_INCOMPLETE for damaged or truncated data,
 * a framing that does not fit, or an abort; INFLATE_BADINPUT for block type
 * 3 or an over-subscribed code; INFLATE_NOMEMORY when a decoding table could
 * not be had, or the buffers never were. */
uint16_t ExtractStream(HFILE hFile, uint32_t target, uint32_t length) {
    if (!ExtractBuffersReady()) {
        installContext.extractStatus = EXTRACT_BADDATA;
        return INFLATE_NOMEMORY; /* no buffers: nothing can be decoded */
    }
    packedRemaining = length;
    if (length == 0)
        return 0;

    bool zip = (installContext.payloadFlags & PF_ZIPFRAMES) != 0;
    uint32_t expectedCrc = 0;
    uint32_t packed;
    if (zip) {
        if (length < ZIP_LOCAL_HEADER_SIZE)
            return FramingFailed();
        /* A header cut short still starts the stream: what the read did not
         * deliver counts as 0, so the name is taken as empty and the data
         * (or the prompt for it) comes next. */
        uint8_t fields[ZIP_FIELDS_SIZE] = {};
        _llseek(hFile, ZIP_CRC_OFFSET, SEEK_CUR);
        _lread(hFile, fields, ZIP_FIELDS_SIZE);
        expectedCrc = Le32(fields);
        const uint8_t *name = fields + (ZIP_NAME_LENGTH_OFFSET - ZIP_CRC_OFFSET);
        uint32_t nameLength = (uint32_t)name[0] | (uint32_t)name[1] << 8;
        if (length - ZIP_LOCAL_HEADER_SIZE < nameLength)
            return FramingFailed();
        _llseek(hFile, (LONG)nameLength, SEEK_CUR);
        packed = length - ZIP_LOCAL_HEADER_SIZE - nameLength;
    } else {
        if (length < PLAIN_TRAILER_SIZE)
            return FramingFailed();
        packed = length - PLAIN_TRAILER_SIZE;
    }
    packedRemaining = packed;
    if (packed == 0)
        return 0;

    streamCrc = UpdateCrc(nullptr, 0);
    ResetInput(hFile, packed, zip ? 0 : PLAIN_TRAILER_SIZE);
    outputTarget = target;
    bitBuffer = 0;
    bitCount = 0;
    windowFill = 0;
    decodeHalted = false;
    StartWindow();

    uint16_t lastBlock = 0;
    do {
        if (updateScreenProc != nullptr)
            updateScreenProc(1);
        uint16_t r = InflateBlock(&lastBlock);
        if (r != INFLATE_OK) {
            LeaveMemorySink();
            if (installContext.abortFlag == 0)
                installContext.extractStatus = EXTRACT_BADDATA;
            TrailerReturned(); /* not read: the stream ends here */
            return r;
        }
    } while (lastBlock == 0 && installContext.abortFlag == 0 &&
             installContext.extractStatus == EXTRACT_OK);

    FlushWindow();
    LeaveMemorySink();
    bool crcKnown = true;
    if (!zip) {
        /* From the file the reader ended in, which a prompt may have changed. */
        uint8_t trailer[PLAIN_TRAILER_SIZE];
        crcKnown = TakeTrailer(trailer) == PLAIN_TRAILER_SIZE;
        expectedCrc = crcKnown ? Le32(trailer) : 0;
    }
    if ((!crcKnown || expectedCrc != streamCrc) && installContext.abortFlag == 0 &&
        installContext.extractStatus == EXTRACT_OK)
        installContext.extractStatus = EXTRACT_BADDATA;
    return 0;
}
