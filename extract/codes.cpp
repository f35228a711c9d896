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

/* One symbol the careful way. */
static SymbolOutcome DecodeSymbol(Bits &bits, unsigned *fill, const BlockTables &tables) {
    uint32_t entry;
    if (!NextEntry(bits, tables.literals, &entry))
        return SYMBOL_BAD; /* stopped */
    if (entry & ENTRY_LITERAL) {
        PutByte(fill, (uint8_t)EntryValue(entry));
        return SYMBOL_MORE;
    }
    if (entry & ENTRY_SPECIAL)
        return EntryValue(entry) == SPECIAL_END ? SYMBOL_END : SYMBOL_BAD;
    unsigned extra;
    if (!Take(bits, (entry & 0xFF) - EntryLength(entry), &extra))
        return SYMBOL_BAD; /* stopped */
    unsigned length = EntryValue(entry) + extra;
    if (!NextEntry(bits, tables.distances, &entry))
        return SYMBOL_BAD; /* stopped */
    if (entry & ENTRY_SPECIAL)
        return SYMBOL_BAD; /* no code, or no distance codes */
    if (!Take(bits, (entry & 0xFF) - EntryLength(entry), &extra))
        return SYMBOL_BAD; /* stopped */
    *fill = CopyMatch(*fill, EntryValue(entry) + extra, length);
    return SYMBOL_MORE;
}

uint16_t InflateCodes(const BlockTables &tables) {
    Bits bits = LoadBits();
    unsigned fill = windowFill;
    bool admitted = FastPathAdmits(tables);
    for (;;) {
        SymbolOutcome outcome = SYMBOL_LEAVE;
        if (admitted && !DecodeStopped() && inputCount - inputPos >= FAST_INPUT_BYTES) {
            outcome = DecodeFast(bits, &fill, tables);
            FlushPast(&fill);
        }
        if (outcome == SYMBOL_LEAVE)
            outcome = DecodeSymbol(bits, &fill, tables);
        if (outcome == SYMBOL_BAD)
            return INFLATE_INCOMPLETE; /* stopped, or invalid data */
        if (outcome == SYMBOL_END)
            break;
    }
    windowFill = (uint16_t)fill;
    StoreBits(bits);
    return INFLATE_OK;
}
