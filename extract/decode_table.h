/*
 * Huffman decoding tables: a root table indexed by the low bits of the bit
 * buffer (first stream bit in index bit 0), with sub-tables for codes longer
 * than the root's width.
 */
#ifndef EXTRACT_DECODE_TABLE_H
#define EXTRACT_DECODE_TABLE_H

#include <stdint.h>

/* What an entry is, in `op`. */
#define OP_ENDOFBLOCK 15 /* the end-of-block symbol 256 */
#define OP_LITERAL 16    /* value: a byte, or a code-length symbol 0..18 */
/* 0..13: a length or distance base in value, followed by op extra bits.
 * 17..32: a link; the code goes on in next[], indexed by op - 16 bits. */
#define OP_LINK_MIN 17
#define OP_INVALID 99 /* the bits form no code */

/* One table entry. bits: code bits this level accounts for (a symbol: its
 * length minus the levels above; a link: the width of the table holding it,
 * which is always the root's). */
typedef struct DecodeEntry {
    uint8_t op;
    uint8_t bits;
    union {
        uint16_t value;
        struct DecodeEntry *next;
    };
} DecodeEntry;

#define DECODE_MAX_SYMBOLS 288
#define DECODE_MAX_LENGTH 16

/* Room that builds take their tables from, one after another: a build takes
 * the root first, then each sub-table, and a caller that is done with its
 * tables sets `used` back. */
typedef struct DecodeSpace {
    DecodeEntry *entries;
    unsigned size; /* entries in all */
    unsigned used; /* entries taken */
} DecodeSpace;

/* Entries that one build of codes at most 15 bits long can take, whatever
 * its lengths (incomplete codes filled with fillers included): the root has
 * at most 2^15 entries; the tables one level down lie under distinct
 * prefixes of the root's width L, each as wide as its codes' bits past L at
 * most, so they hold at most 2^15 entries together; the same holds for the
 * level below those. A root of at least 5 bits (every caller's, or its codes
 * are no longer than the root) leaves no room for a fourth level within 15
 * bits. */
#define DECODE_TABLE_SPACE (3u << 15)

/* The entry of a symbol as a build makes it (its `bits` 0): OP_LITERAL or
 * OP_ENDOFBLOCK below simpleCount, else its base and extra bits. */
inline DecodeEntry SymbolEntry(unsigned symbol, unsigned simpleCount, const uint16_t *bases,
                               const uint16_t *extraBits) {
    DecodeEntry entry;
    entry.bits = 0;
    if (symbol < simpleCount) {
        entry.op = symbol < 256 ? OP_LITERAL : OP_ENDOFBLOCK;
        entry.value = (uint16_t)symbol;
    } else {
        entry.op = (uint8_t)(extraBits[symbol - simpleCount] & 0xFF);
        entry.value = bases[symbol - simpleCount];
    }
    return entry;
}

/* The pattern of the next code of `length` bits in canonical order, codes
 * held bit-reversed (the first bit the stream delivers in bit 0): one more
 * in stream order, the highest set bits cleared from the top down and the
 * first clear one set. */
inline unsigned NextPattern(unsigned pattern, unsigned length) {
    unsigned bit = 1u << (length - 1);
    while (pattern & bit) {
        pattern ^= bit;
        bit >>= 1;
    }
    return pattern | bit;
}

/* A code's canonical order as a build found it: how many codes each length
 * has, and the symbols that have one, by length, then by symbol. */
typedef struct CanonicalOrder {
    unsigned counts[DECODE_MAX_LENGTH + 1]; /* counts[0]: the symbols without a code */
    uint16_t sorted[DECODE_MAX_SYMBOLS];
    unsigned codes; /* entries of sorted */
} CanonicalOrder;

/* Builds the table for `count` (1..288) code lengths (0..16, 0 = no code)
 * from `space`. Symbols below simpleCount become OP_LITERAL (below 256) or
 * OP_ENDOFBLOCK with value = symbol; the others take value =
 * bases[s - simpleCount] and op = the low byte of extraBits[s - simpleCount]
 * (99 makes them invalid).
 * *lookupBits: in, the wanted root width; out, the width used.
 * Results:
 *   INFLATE_OK         complete, a single 1-bit code, or no codes at all
 *                      (then *table is null and *lookupBits 0);
 *   INFLATE_INCOMPLETE unassigned patterns (longest code above 1 bit): the
 *                      table is built, with OP_INVALID there;
 *   INFLATE_BADINPUT   over-subscribed: nothing taken, *table untouched;
 *   INFLATE_NOMEMORY   the tables do not fit in what is left of `space`:
 *                      nothing taken.
 * `order`, where given, receives the code's canonical order (with
 * INFLATE_OK and INFLATE_INCOMPLETE), from which other tables of the same
 * code are built without sorting it again. */
uint16_t BuildDecodeTable(const uint16_t *lengths, unsigned count, unsigned simpleCount,
                          const uint16_t *bases, const uint16_t *extraBits, DecodeSpace *space,
                          DecodeEntry **table, unsigned *lookupBits,
                          CanonicalOrder *order = nullptr);

#endif
