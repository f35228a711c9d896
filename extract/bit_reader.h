/*
 * The block decoders' bit steps on a local copy of the bit accumulator:
 * need(n) fetches bytes one at a time until n bits are held and polls the
 * stop conditions after each fetched byte; bits are used from bit 0 up.
 */
#ifndef EXTRACT_BIT_READER_H
#define EXTRACT_BIT_READER_H

#include <string.h>

#include "extract_internal.h"

typedef struct Bits {
    uint64_t buffer; /* held bits, the next one in bit 0; zero above count */
    unsigned count;  /* bits held */
} Bits;

inline Bits LoadBits() {
    return Bits{bitBuffer, bitCount};
}

inline void StoreBits(const Bits &bits) {
    bitBuffer = (uint32_t)bits.buffer;
    bitCount = (uint16_t)bits.count;
}

/* False when the decode must stop: abortFlag, or a halted decode. */
inline bool Need(Bits &bits, unsigned n) {
    while (bits.count < n) {
        bits.buffer |= (uint64_t)NextInputByte() << bits.count;
        bits.count += 8;
        if (DecodeStopped())
            return false;
    }
    return true;
}

inline void Drop(Bits &bits, unsigned n) {
    bits.buffer >>= n;
    bits.count -= n;
}

inline bool Take(Bits &bits, unsigned n, unsigned *value) {
    if (!Need(bits, n))
        return false;
    *value = (unsigned)(bits.buffer & ((1u << n) - 1));
    Drop(bits, n);
    return true;
}

/* The entry of the next code, its code bits dropped; false when the decode
 * stopped. The bytes fetched are those that the careful tables' walk
 * fetches: up to the careful root's width, then, for a longer code, one at
 * a time until the bits held make the code known, and on up to its reach
 * (decode_table.cpp). */
bool NextEntry(Bits &bits, const DecodeTable &table, uint32_t *entry);

/* A window filled up to its end is delivered, and output goes on at 0. */
inline void FlushIfFull(unsigned *fill) {
    if (*fill == WINDOW_SIZE) {
        windowFill = WINDOW_SIZE;
        FlushWindow();
        *fill = 0;
    }
}

/* The fast path's last match of a window may run over its end: the window
 * is delivered as a full one, and what ran over comes first in the next. */
inline void FlushPast(unsigned *fill) {
    if (*fill > WINDOW_SIZE) {
        unsigned over = *fill - WINDOW_SIZE;
        windowFill = WINDOW_SIZE;
        FlushWindow(over);
        *fill = over;
    } else {
        FlushIfFull(fill);
    }
}

/* Stores one output byte at *fill; a full window is flushed. */
inline void PutByte(unsigned *fill, uint8_t byte) {
    WindowOutput()[(*fill)++] = byte;
    FlushIfFull(fill);
}

#endif
