/*
 * The extractor's buffers, the delivery of each filled window to memory or
 * to the writer, and the CRC-32 of what was delivered.
 */
#include <string.h>

#include <bit>

#include "extract_internal.h"

/* ---- Buffers: allocated once for the process ---------------------------- */

uint8_t *slidingWindow; /* WINDOW_BLOCK_SIZE bytes, zero-filled once */
static HGLOBAL windowBlock;
uint8_t *inputBuffer; /* INPUT_BLOCK_SIZE bytes, locked from start to end */
static HGLOBAL inputBlock;
DecodeEntry *tableSpace;
static HGLOBAL tableBlock;
const uint32_t *crcTable;          /* 256 entries: the first slice of crcSlices */
static uint32_t (*crcSlices)[256]; /* crcSlices[k][b]: byte b followed by k zero bytes */
static HGLOBAL crcBlock;

#define CRC_SLICES 16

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

/* The reflected table of polynomial 0xEDB88320, then each further slice
 * derived from the one before it, so that sixteen bytes fold in one step. */
static void BuildCrcTables() {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; bit++)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        crcSlices[0][i] = c;
    }
    for (int k = 1; k < CRC_SLICES; k++)
        for (int i = 0; i < 256; i++) {
            uint32_t previous = crcSlices[k - 1][i];
            crcSlices[k][i] = (previous >> 8) ^ crcSlices[0][previous & 0xFF];
        }
}

int InitExtractBuffers(void) {
    if (ExtractBuffersReady())
        return 0;
    slidingWindow =
        (uint8_t *)AllocateLocked(GMEM_FIXED | GMEM_ZEROINIT, WINDOW_BLOCK_SIZE, &windowBlock);
    inputBuffer = (uint8_t *)AllocateLocked(GMEM_MOVEABLE, INPUT_BLOCK_SIZE, &inputBlock);
    crcSlices = (uint32_t(*)[256])AllocateLocked(GMEM_FIXED, CRC_SLICES * 256 * sizeof(uint32_t),
                                                 &crcBlock);
    tableSpace = (DecodeEntry *)AllocateLocked(
        GMEM_FIXED, TABLE_SPACE_ENTRIES * sizeof(DecodeEntry), &tableBlock);
    if (slidingWindow == nullptr || inputBuffer == nullptr || crcSlices == nullptr ||
        tableSpace == nullptr) {
        FreeExtractBuffers();
        return 1;
    }
    BuildCrcTables();
    crcTable = crcSlices[0];
    return 0;
}

void FreeExtractBuffers(void) {
    ReleaseLocked(&windowBlock);
    slidingWindow = nullptr;
    ReleaseLocked(&inputBlock);
    inputBuffer = nullptr;
    ReleaseLocked(&crcBlock);
    crcSlices = nullptr;
    crcTable = nullptr;
    ReleaseLocked(&tableBlock);
    tableSpace = nullptr;
}

bool ExtractBuffersReady() {
    return slidingWindow != nullptr && inputBuffer != nullptr && crcTable != nullptr &&
           tableSpace != nullptr;
}

static uint32_t Load32(const uint8_t *bytes) {
    uint32_t word;
    memcpy(&word, bytes, 4);
    return std::endian::native == std::endian::little ? word : __builtin_bswap32(word);
}

uint32_t UpdateCrc(const uint8_t *buffer, uint16_t count) {
    if (buffer == nullptr) {
        crcRegister = 0xFFFFFFFFu;
        return 0;
    }
    uint32_t crc = crcRegister;
    const uint32_t(*t)[256] = crcSlices;
    for (; count >= 16; count -= 16, buffer += 16) {
        uint32_t w0 = Load32(buffer) ^ crc, w1 = Load32(buffer + 4);
        uint32_t w2 = Load32(buffer + 8), w3 = Load32(buffer + 12);
        crc = t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^
              t[12][w0 >> 24] ^ t[11][w1 & 0xFF] ^ t[10][(w1 >> 8) & 0xFF] ^
              t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^ t[7][w2 & 0xFF] ^ t[6][(w2 >> 8) & 0xFF] ^
              t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^ t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^
              t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
    }
    for (; count > 0; count--, buffer++)
        crc = (crc >> 8) ^ crcTable[(crc ^ *buffer) & 0xFF];
    crcRegister = crc;
    return ~crc;
}

/* Copies into the memory sink up to memoryOutLimit; false when the output
 * did not fit. */
static bool CopyToMemory(uint16_t count) {
    uint8_t *out = installContext.memoryOut;
    size_t room = count;
    if (memoryOutLimit != nullptr)
        room = out < memoryOutLimit ? (size_t)(memoryOutLimit - out) : 0;
    size_t copied = count < room ? count : room;
    memcpy(out, slidingWindow, copied);
    installContext.memoryOut = out + copied;
    return copied == count;
}

void FlushWindow() {
    if (windowFill == 0)
        return;
    if (installContext.memoryOut != nullptr) {
        if (!CopyToMemory(windowFill)) {
            /* The block behind memoryOut is full: the stream is longer than
             * its owner said, so it is bad data and decoding stops. */
            if (installContext.extractStatus == EXTRACT_OK)
                installContext.extractStatus = EXTRACT_BADDATA;
            decodeHalted = true;
        }
    } else {
        uint16_t written =
            fileWriteProc != nullptr ? fileWriteProc(outputTarget, slidingWindow, windowFill) : 0;
        if (written != windowFill) {
            installContext.abortFlag = 1;
            installContext.extractStatus = EXTRACT_WRITEFAILED;
        }
    }
    streamCrc = UpdateCrc(slidingWindow, windowFill);
    windowFill = 0;
}

uint16_t DefaultFileWrite(uint32_t target, const uint8_t *bytes, uint16_t count) {
    return _lwrite((HFILE)(target & 0xFFFF), bytes, count);
}
