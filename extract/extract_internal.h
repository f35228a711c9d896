/*
 * What the pieces of the extractor share among themselves (and with its
 * tests): the module state, the reader, the flush and the decoder functions.
 * Nothing outside extract/ and its tests includes this header.
 */
#ifndef EXTRACT_EXTRACT_INTERNAL_H
#define EXTRACT_EXTRACT_INTERNAL_H

#include <stdint.h>

#include "decode_table.h"
#include "extract.h"

/* ---- Window and output (output.cpp) ------------------------------------- */

#define WINDOW_SIZE 32768u /* the decoder's window */
/* Room past the output for the fast path's last match of a window, which
 * may run over the window's end (FlushPast) and write ahead of it. */
#define WINDOW_OVERRUN 512u
/* Full windows that follow one another in the window block before the last
 * is copied back to its start. */
#define WINDOW_RUN (8 * WINDOW_SIZE)
#define WINDOW_BLOCK_SIZE (WINDOW_SIZE + WINDOW_RUN + WINDOW_OVERRUN) /* zero-filled */
#define INPUT_READ_SIZE 32768u                                        /* the largest fill */
#define INPUT_BLOCK_SIZE 32832u /* inputBuffer's allocation: a fill plus slack */

/* A dynamic block's tables with the code lengths they were built from, so
 * that a block with the same lengths builds nothing. Allocated zeroed: no
 * lengths (lengthCount 0) until a build succeeds. */
#define DYNAMIC_MAX_LENGTHS (286 + 30)
typedef struct DynamicTables {
    BlockTables tables;
    unsigned literalCount, lengthCount;
    uint16_t lengths[DYNAMIC_MAX_LENGTHS];
} DynamicTables;

/* The output as one run of memory: a window is built at WindowOutput(),
 * with the 32 KB before it holding the window as the last flush left it (a
 * 32 KB ring whose index is the output index, restarted at 0 by every
 * stream). A match's source is then always `distance` bytes before its
 * destination and never wraps; what lies past the output is no one's and
 * may be written ahead of it (WINDOW_OVERRUN). In the window block
 * (slidingWindow), a full window once delivered is the history of the next,
 * built right after it, until the block's end sends the last one back to
 * its start (nothing is copied for the other windows of a run). To a
 * memory sink with a bound and room for a window and its overrun, the
 * windows are built in the sink itself, and nothing is copied but the
 * stream's last 32 KB, which its end brings back into the block as the
 * history. While the stream's first window lies in the sink, the bytes
 * before it are not the history: a match that reaches before the stream's
 * start (below windowFloor) reads that part in the block (CopyAcrossStart). */
extern uint8_t *slidingWindow;     /* WINDOW_BLOCK_SIZE bytes */
extern uint8_t *windowOutput;      /* where output index 0 of the window lies */
extern uint8_t *windowFloor;       /* the lowest byte a match reads there */
extern DynamicTables *blockTables; /* the last dynamic block's */
extern uint16_t windowFill;        /* bytes not yet delivered = next output index */
extern uint32_t outputTarget;      /* handed to the writer unchanged */
extern const uint32_t *crcTable;   /* the byte-at-a-time CRC-32 table */
extern uint32_t crcRegister;       /* running register, not inverted */

inline uint8_t *WindowOutput() {
    return windowOutput;
}

/* A window with its history in the 32 KB before it. */
inline void SetWindow(uint8_t *output) {
    windowOutput = output;
    windowFloor = output - WINDOW_SIZE;
}

/* At a stream's start: its first window in the memory sink where it fits. */
void StartWindow();

/* Copies a match that reaches below windowFloor, byte by byte: what lies
 * before the stream's start from the history in the block. */
void CopyAcrossStart(uint8_t *to, unsigned distance, unsigned length);

/* ---- CRC-32 (crc32.cpp) -------------------------------------------------- */

#define CRC_SLICES 16
extern uint32_t (*crcSlices)[256]; /* [k][b]: the register change of byte b then k zeros */

void BuildCrcTables(uint32_t (*slices)[256]);
/* The register after `count` more bytes: by the slices alone, or by
 * carry-less multiplication where the processor has it (the slices for what
 * is left); the same register either way. */
uint32_t CrcBySlices(uint32_t crc, const uint8_t *buffer, size_t count);
uint32_t CrcByFolding(uint32_t crc, const uint8_t *buffer, size_t count);
/* The folding CrcByFolding uses: -1 until its first call asks the
 * processor; the tests set it to compare each width with the slices. */
enum { CRC_FOLD_NONE, CRC_FOLD_128, CRC_FOLD_256 };
extern int crcFolding;

/* Nonzero once InitExtractBuffers has every buffer. */
bool ExtractBuffersReady();

/* Delivers the first windowFill bytes of the output to memoryOut or to the
 * writer, folds them into streamCrc and sets windowFill to 0. A full window
 * becomes the history of the next, and the `carried` bytes already written
 * past its end come first in the next; a partial one (a stream's last)
 * replaces the first bytes of the history. A failed write sets abortFlag
 * and EXTRACT_WRITEFAILED; a memory sink that reaches memoryOutLimit stops
 * there, sets EXTRACT_BADDATA and halts the decoder. */
void FlushWindow(unsigned carried = 0);

/* After a stream, however it ended: the history in the window block again
 * where the last windows were built in the memory sink. */
void LeaveMemorySink();

/* ---- Input (input.cpp) -------------------------------------------------- */

extern uint8_t *inputBuffer;     /* the locked input block; a fill uses its first 32768 bytes */
extern uint16_t inputPos;        /* next byte to hand out */
extern uint16_t inputCount;      /* valid bytes in inputBuffer */
extern uint32_t packedRemaining; /* packed bytes of this stream not yet read */
extern HFILE hInput;             /* the handle the next fill reads from */

/* Starts the reader on a stream of `packed` bytes at hFile's position,
 * followed by `trailer` bytes of its own framing (the plain framing's
 * checksum, else 0). */
void ResetInput(HFILE hFile, uint32_t packed, unsigned trailer);

/* The trailer into `trailer`: what the last fill read of it, then the rest
 * from hInput. The number of its bytes had. */
UINT TakeTrailer(uint8_t *trailer);

/* Puts hInput back in front of the trailer when the last fill read it: for
 * a stream that ends without taking it. */
void TrailerReturned();

/* Refills inputBuffer and returns its first byte (already consumed), or
 * 0xFFFF when nothing could be read, after a DiskPrompt where one is
 * installed. */
uint16_t FillInput();

/* The decoder's byte fetch: a failed fill yields 0xFF. */
inline uint8_t NextInputByte() {
    if (inputPos < inputCount)
        return inputBuffer[inputPos++];
    return (uint8_t)FillInput();
}

/* ---- Decoder (stream.cpp holds the state, blocks.cpp and codes.cpp use it) */

extern uint32_t bitBuffer; /* fetched, unconsumed bits; the next one in bit 0 */
extern uint16_t bitCount;  /* valid bits in bitBuffer */

/* Set when the decode must stop at its next fetched byte although abortFlag
 * is clear: the memory sink is full, or the input has been failing for
 * longer than any valid stream looks ahead. Reset for every stream. */
extern bool decodeHalted;

inline bool DecodeStopped() {
    return installContext.abortFlag != 0 || decodeHalted;
}

uint16_t InflateBlock(uint16_t *lastBlock);
uint16_t InflateStored();
uint16_t InflateFixed();
uint16_t InflateDynamic();
/* The symbols of a Huffman block, decoded with its tables. */
uint16_t InflateCodes(const BlockTables &tables);

/* Copies `count` bytes inside the window to `to` from before it, as a
 * forward byte-by-byte copy would: a source less than `count` behind the
 * destination repeats the bytes just written. */
void CopyForward(uint8_t *to, const uint8_t *from, unsigned count);

#endif
