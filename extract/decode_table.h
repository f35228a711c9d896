/*
 * Huffman decoding tables, one per code, read by both symbol paths: a root
 * indexed by the low bits of the bit buffer (first stream bit in index bit
 * 0), and one level of sub-tables for the codes longer than its width.
 *
 * The careful path fetches a byte only when a lookup needs more bits, and
 * how far ahead it fetches for a code (its reach) is that of a multi-level
 * table whose root is `carefulBits` wide, each level below starting that
 * many bits further on, each sub-table as wide as its codes fill, at most
 * `carefulBits`: the same for every table size, so the bytes that every
 * call out sees taken stay where they are. A table keeps the widths of
 * those sub-tables, by the code bits above them, and CarefulReach gives a
 * code's reach from them.
 */
#ifndef EXTRACT_DECODE_TABLE_H
#define EXTRACT_DECODE_TABLE_H

#include <stdint.h>

/* An entry, one 32-bit word:
 *   bits 0..7    bits to drop for it: the code, and for a length or
 *                distance its extra bits too (at most 15 + 13); for a link,
 *                the sub-table's index width;
 *   bits 8..13   the code's own length, where the extra bits start;
 *   bit 14       with bit 15: a link, the code goes on in the sub-table at
 *                `value` entries from the root;
 *   bit 15       not a literal, length or distance: the end of block, a
 *                pattern that is no code (its kind in the value), or a link;
 *   bits 16..30  the literal byte (a code-length symbol 0..18 for that
 *                code), or the length or distance base (the largest, 24577,
 *                has 15 bits);
 *   bit 31       a literal: one test of the sign. */
#define ENTRY_LITERAL 0x80000000u
#define ENTRY_SPECIAL 0x8000u
#define ENTRY_LINK 0x4000u
#define SPECIAL_END 0u     /* the end-of-block code */
#define SPECIAL_INVALID 1u /* no code, or a length symbol with no meaning */

#define DECODE_MAX_SYMBOLS 288
#define DECODE_MAX_LENGTH 15

/* The widest careful sub-table key: the code bits above a second level,
 * which only a careful root of 6 bits or less reaches within 15 bits. */
#define CAREFUL_LEVEL1_KEYS 512 /* a root of at most 9 bits */
#define CAREFUL_LEVEL2_KEYS 4096

typedef struct DecodeTable {
    uint32_t *root;                      /* 1 << wideBits entries, then room for sub-tables */
    unsigned wideBits;                   /* the root's index width */
    unsigned subRoom;                    /* entries after the root for its sub-tables */
    unsigned carefulBits;                /* the careful path's root width; 0: no codes */
    unsigned longest;                    /* the longest code; 0: no codes */
    uint8_t level1[CAREFUL_LEVEL1_KEYS]; /* careful sub-table widths, one level down */
    uint8_t level2[CAREFUL_LEVEL2_KEYS]; /* and two levels down */
} DecodeTable;

inline unsigned EntryLength(uint32_t entry) {
    return (entry >> 8) & 63;
}

inline unsigned EntryValue(uint32_t entry) {
    return (entry >> 16) & 0x7FFF;
}

inline bool IsLink(uint32_t entry) {
    return (entry & (ENTRY_SPECIAL | ENTRY_LINK)) == (ENTRY_SPECIAL | ENTRY_LINK);
}

/* The entry in the sub-table that `link`, found in the root at `root` of
 * `wideBits`, leads to for the code at the low bits of `bits`. */
inline uint32_t SubEntry(const uint32_t *root, uint32_t link, unsigned wideBits, uint64_t bits) {
    return root[EntryValue(link) + ((unsigned)(bits >> wideBits) & ((1u << (uint8_t)link) - 1))];
}

/* The entry of the code at the low bits of `bits`. */
inline uint32_t LookUp(const DecodeTable &table, uint64_t bits) {
    uint32_t entry = table.root[bits & ((1u << table.wideBits) - 1)];
    return IsLink(entry) ? SubEntry(table.root, entry, table.wideBits, bits) : entry;
}

/* How many bits from its start the careful path holds before it decodes
 * the code of `entry`, found at the low bits of `bits`. */
inline unsigned CarefulReach(const DecodeTable &table, uint32_t entry, uint64_t bits) {
    unsigned length = EntryLength(entry), root = table.carefulBits;
    if (length <= root)
        return root;
    if (length <= 2 * root)
        return root + table.level1[bits & ((1u << root) - 1) & (CAREFUL_LEVEL1_KEYS - 1)];
    return 2 * root + table.level2[bits & ((1u << 2 * root) - 1) & (CAREFUL_LEVEL2_KEYS - 1)];
}

/* The entries of a code's `count` symbols, each without its code's length:
 * symbols below simpleCount are literals (below 256; the end of block at
 * 256) with value = symbol; the others take value = bases[s - simpleCount]
 * and the extra bits extraBits[s - simpleCount] (99 makes them no code). */
void SymbolEntries(uint32_t *entries, unsigned count, unsigned simpleCount, const uint16_t *bases,
                   const uint16_t *extraBits);

/* A code's symbols by length: counts[k] of length k at byLength[k], in
 * symbol order (counts[0] is not read). */
typedef struct CodeSymbols {
    unsigned counts[DECODE_MAX_LENGTH + 1];
    const uint16_t *byLength[DECODE_MAX_LENGTH + 1];
} CodeSymbols;

/* Builds the table of a code into table->root, whose wideBits and subRoom
 * the caller has set; each symbol's entry is symbols[s] (SymbolEntries)
 * with its length. carefulBits: the careful path's wanted root width,
 * raised to the shortest code and lowered to the longest.
 * Results:
 *   INFLATE_OK         complete, a single 1-bit code, or no codes at all
 *                      (then every pattern is no code, of length 0);
 *   INFLATE_INCOMPLETE unassigned patterns (longest code above 1 bit):
 *                      built, decoding as no code, only where no code is
 *                      longer than the root (the fixed distance code);
 *   INFLATE_BADINPUT   over-subscribed;
 *   INFLATE_NOMEMORY   the sub-tables do not fit in subRoom (never for a
 *                      complete code in the rooms that decode_table.cpp
 *                      states). */
uint16_t BuildCodeTable(const CodeSymbols &code, const uint32_t *symbols, unsigned carefulBits,
                        DecodeTable *table);

/* The same from `count` (1..288) code lengths (0..15, 0 = no code); a
 * length above 15 is INFLATE_BADINPUT. */
uint16_t BuildDecodeTable(const uint16_t *lengths, unsigned count, const uint32_t *symbols,
                          unsigned carefulBits, DecodeTable *table);

/* The two tables of a Huffman block in one array, the distances' at a fixed
 * distance from the literals', so that one base reaches both. */
#define LITERAL_WIDE_BITS 11
#define DISTANCE_WIDE_BITS 8
#define LITERAL_SUB_ROOM 1024
#define DISTANCE_SUB_ROOM 512
#define WIDE_DISTANCES ((1u << LITERAL_WIDE_BITS) + LITERAL_SUB_ROOM)
typedef struct BlockTables {
    uint32_t entries[WIDE_DISTANCES + (1u << DISTANCE_WIDE_BITS) + DISTANCE_SUB_ROOM];
    DecodeTable literals;
    DecodeTable distances;
} BlockTables;

/* Points the two tables at their parts of `tables->entries`. */
void PlaceBlockTables(BlockTables *tables);

#endif
