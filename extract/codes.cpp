/*
 * The symbols of one Huffman block: literals, lengths with their distances,
 * and the end-of-block symbol.
 *
 * Two paths decode the same symbols with the same tables. The careful one,
 * here, fetches a byte only when a step needs more bits and polls the stop
 * conditions after each fetch, so that an abort or a failing input takes
 * effect at the very byte it should. The fast one (fast_codes.cpp) runs
 * while nothing outside can be reached and leaves the decoder exactly as
 * the careful one would have.
 */
#include <string.h>

#include "fast_codes.h"

void CopyForward(uint8_t *to, const uint8_t *from, unsigned count) {
    if ((unsigned)(to - from) >= count) {
        memcpy(to, from, count); /* the source lies wholly before the destination */
        return;
    }
    if (to - from == 1) {
        memset(to, *from, count);
        return;
    }
    /* The source overlaps: the bytes from `from` to `to` repeat. Each copy
     * doubles the repeated stretch, so no copy overlaps itself. */
    while (count > 0) {
        unsigned chunk = (unsigned)(to - from);
        if (chunk > count)
            chunk = count;
        memcpy(to, from, chunk);
        to += chunk;
        count -= chunk;
    }
}

unsigned CopyMatch(unsigned fill, unsigned distance, unsigned length) {
    while (length > 0) {
        unsigned chunk = WINDOW_SIZE - fill;
        if (chunk > length)
            chunk = length;
        uint8_t *to = WindowOutput() + fill;
        if (distance > (size_t)(to - windowFloor))
            CopyAcrossStart(to, distance, chunk);
        else
            CopyForward(to, to - distance, chunk);
        fill += chunk;
        length -= chunk;
        FlushIfFull(&fill);
    }
    return fill;
}

/* The entry of the next code, its bits dropped; null when the decode stopped
 * or the bits form no code. */
static const DecodeEntry *WalkTable(Bits &bits, const DecodeEntry *table, unsigned width) {
    if (!Need(bits, width))
        return nullptr;
    const DecodeEntry *entry = &table[bits.buffer & ((1u << width) - 1)];
    while (entry->op > OP_LITERAL) {
        if (entry->op == OP_INVALID)
            return nullptr;
        unsigned subWidth = entry->op - OP_LITERAL;
        const DecodeEntry *sub = entry->next;
        Drop(bits, entry->bits);
        if (!Need(bits, subWidth))
            return nullptr;
        entry = &sub[bits.buffer & ((1u << subWidth) - 1)];
    }
    Drop(bits, entry->bits);
    return entry;
}

/* One symbol the careful way. */
static SymbolOutcome DecodeSymbol(Bits &bits, unsigned *fill, const DecodeEntry *literals,
                                  const DecodeEntry *distances, unsigned literalBits,
                                  unsigned distanceBits) {
    const DecodeEntry *entry = WalkTable(bits, literals, literalBits);
    if (entry == nullptr)
        return SYMBOL_BAD; /* stopped, or an invalid code */
    if (entry->op == OP_LITERAL) {
        PutByte(fill, (uint8_t)entry->value);
        return SYMBOL_MORE;
    }
    if (entry->op == OP_ENDOFBLOCK)
        return SYMBOL_END;
    unsigned extra;
    if (!Take(bits, entry->op, &extra))
        return SYMBOL_BAD; /* stopped */
    unsigned length = entry->value + extra;
    if (distances == nullptr)
        return SYMBOL_BAD; /* a length in a block without distance codes */
    entry = WalkTable(bits, distances, distanceBits);
    if (entry == nullptr)
        return SYMBOL_BAD; /* stopped, or an invalid code */
    if (!Take(bits, entry->op, &extra))
        return SYMBOL_BAD; /* stopped */
    *fill = CopyMatch(*fill, entry->value + extra, length);
    return SYMBOL_MORE;
}

uint16_t InflateCodes(const DecodeEntry *literalTable, const DecodeEntry *distanceTable,
                      unsigned literalBits, unsigned distanceBits,
                      const CodeLengths &literalLengths, const CodeLengths &distanceLengths,
                      bool fixedCode) {
    static FastCodes fixedCodes;
    static bool fixedPrepared;
    Bits bits = LoadBits();
    unsigned fill = windowFill;
    FastCodes codes = fixedCodes;
    /* The wide tables, made when the fast path first runs (once for all
     * fixed blocks). */
    bool prepared = fixedCode && fixedPrepared;
    for (;;) {
        SymbolOutcome outcome = SYMBOL_LEAVE;
        if (!DecodeStopped() && inputCount - inputPos >= FAST_INPUT_BYTES) {
            if (!prepared) {
                codes = PrepareFastCodes(literalTable, distanceTable, literalBits, distanceBits,
                                         literalLengths, distanceLengths, fixedCode);
                if (fixedCode) {
                    fixedCodes = codes;
                    fixedPrepared = true;
                }
            }
            prepared = true;
            if (codes.usable) {
                outcome = DecodeFast(bits, &fill, codes);
                FlushPast(&fill);
            }
        }
        if (outcome == SYMBOL_LEAVE)
            outcome =
                DecodeSymbol(bits, &fill, literalTable, distanceTable, literalBits, distanceBits);
        if (outcome == SYMBOL_BAD)
            return INFLATE_INCOMPLETE; /* stopped, or invalid data */
        if (outcome == SYMBOL_END)
            break;
    }
    windowFill = (uint16_t)fill;
    StoreBits(bits);
    return INFLATE_OK;
}
