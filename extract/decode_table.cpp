/*
 * Building Huffman decoding tables from canonical code lengths, into room
 * that the caller provides: nothing is allocated per table.
 */
#include "decode_table.h"

#include <string.h>

#include "install_context.h"

/* One build's walk: the codes in canonical order, then the fillers. */
typedef struct TableWalk {
    const uint16_t *bases;
    const uint16_t *extraBits;
    unsigned simpleCount;
    unsigned rootBits;                      /* L */
    unsigned longest;                       /* longest code length */
    unsigned left[DECODE_MAX_LENGTH + 1];   /* codes of each length not yet placed */
    DecodeSpace *space;                     /* where the tables go */
    int level;                              /* index of the open level, -1: none */
    int offset;                             /* w: code bits consumed above the open level */
    DecodeEntry *tables[DECODE_MAX_LENGTH]; /* open table of each level */
    unsigned widths[DECODE_MAX_LENGTH];     /* its index width */
    unsigned patterns[DECODE_MAX_LENGTH];   /* low code bits at which it was opened */
} TableWalk;

/* The next 2^width entries of the space; null when they do not fit. */
static DecodeEntry *TakeTable(DecodeSpace *space, unsigned width) {
    if (space->size - space->used < (1u << width))
        return nullptr;
    DecodeEntry *table = space->entries + space->used;
    space->used += 1u << width;
    return table;
}

/* The width of a new table for a code of `length` bits at offset w: the
 * smallest that the codes of its region fill, at most z bits. */
static unsigned ChooseWidth(const TableWalk *walk, const unsigned *counts, unsigned length, int w) {
    unsigned z = walk->longest - (unsigned)w;
    if (z > walk->rootBits)
        z = walk->rootBits;
    unsigned j = length - (unsigned)w;
    unsigned remaining = walk->left[length];
    if ((1u << j) > remaining && j < z) {
        unsigned spare = (1u << j) - remaining;
        while (++j < z) {
            spare <<= 1;
            if (spare <= counts[(unsigned)w + j])
                break;
            spare -= counts[(unsigned)w + j];
        }
    }
    return j;
}

/* Opens the table of the next level for the current code; false when it
 * does not fit in the space. */
static bool OpenTable(TableWalk *walk, const unsigned *counts, unsigned length, unsigned code) {
    int w = walk->level < 0 ? 0 : walk->offset + (int)walk->rootBits;
    unsigned width = ChooseWidth(walk, counts, length, w);
    DecodeEntry *table = TakeTable(walk->space, width);
    if (table == nullptr)
        return false;

    walk->level++;
    walk->offset = w;
    walk->tables[walk->level] = table;
    walk->widths[walk->level] = width;
    walk->patterns[walk->level] = code & ((1u << w) - 1);
    if (walk->level > 0) {
        DecodeEntry *parent = walk->tables[walk->level - 1];
        unsigned index = (code >> (w - (int)walk->rootBits)) & ((1u << walk->rootBits) - 1);
        parent[index].op = (uint8_t)(16 + width);
        parent[index].bits = (uint8_t)walk->rootBits;
        parent[index].next = table;
    }
    return true;
}

static DecodeEntry MakeEntry(const TableWalk *walk, unsigned symbol, bool filler, unsigned bits) {
    DecodeEntry entry;
    if (filler) {
        entry.op = OP_INVALID;
        entry.value = 0;
    } else {
        entry = SymbolEntry(symbol, walk->simpleCount, walk->bases, walk->extraBits);
    }
    entry.bits = (uint8_t)bits;
    return entry;
}

/* Patterns of the longest length that the codes leave unassigned: the code
 * is completed by that many filler codes. Negative when the lengths describe
 * more codes than there are patterns (over-subscribed). */
static long UnassignedPatterns(const unsigned *counts, unsigned shortest, unsigned longest) {
    long spare = 1L << shortest;
    for (unsigned k = shortest; k < longest; k++) {
        spare -= counts[k];
        if (spare < 0)
            return spare; /* over-subscribed */
        spare <<= 1;
    }
    return spare - (long)counts[longest];
}

/* The symbols that have a code among `count` lengths (0..16) of which
 * counts[k] are k, in canonical order: by length, then by symbol (a counting
 * sort). Returns how many there are. */
static unsigned SortSymbols(const uint16_t *lengths, unsigned count, const unsigned *counts,
                            uint16_t *sorted) {
    unsigned offsets[DECODE_MAX_LENGTH + 2];
    offsets[1] = 0;
    for (unsigned k = 1; k <= DECODE_MAX_LENGTH; k++)
        offsets[k + 1] = offsets[k] + counts[k];
    for (unsigned s = 0; s < count; s++)
        if (lengths[s] != 0)
            sorted[offsets[lengths[s]]++] = (uint16_t)s;
    return offsets[DECODE_MAX_LENGTH + 1];
}

/* Lays the root's entries, so far `*laid` of them, up to `size`: each
 * doubling repeats every code placed so far under the indexes that begin
 * with it (what is repeated of patterns not yet placed is overwritten when
 * their codes come). */
static void LayRoot(DecodeEntry *root, unsigned *laid, unsigned size) {
    for (; *laid < size; *laid *= 2)
        memcpy(root + *laid, root, *laid * sizeof *root);
}

/* The walk that fills the tables. Codes come in canonical order (the real
 * ones, then the fillers), shortest first, and `code` holds the current
 * code bit-reversed, the bit that the stream delivers first in bit 0, so it
 * is directly a table index. For each code:
 *   - while it is longer than the open table covers (offset w + root width),
 *     a table of the next level opens below the open one, at the code's
 *     bits w - L .. w - 1 (the root first, before any code);
 *   - its entry goes into the open table at index (code >> w) and at every
 *     further index that shares those low length - w bits, so all bits
 *     above the code's length are "don't care" (in the root by doubling the
 *     part laid so far before each longer length, in a sub-table one index
 *     at a time);
 *   - the code advances by one in stream order: the highest set bits of its
 *     length clear from the top down, then the first clear one is set (a
 *     bit-reversed increment);
 *   - while its low w bits no longer match the pattern at which the open
 *     table was opened, the walk goes up a level: that sub-table is full.
 * False when a table does not fit in the space. */
static bool WalkCodes(TableWalk *walk, const unsigned *counts, const uint16_t *sorted,
                      unsigned realCodes, unsigned fillers, unsigned shortest) {
    unsigned code = 0;
    unsigned length = shortest;
    unsigned laid = 1u << shortest; /* root entries laid */
    unsigned i = 0;
    /* The codes that the root holds whole, before any sub-table: each at its
     * pattern in the part laid so far. */
    if (!OpenTable(walk, counts, length, code))
        return false;
    DecodeEntry *root = walk->tables[0];
    for (; i < realCodes + fillers; i++) {
        while (length < DECODE_MAX_LENGTH && walk->left[length] == 0)
            length++;
        if (length > walk->rootBits)
            break;
        bool filler = i >= realCodes;
        LayRoot(root, &laid, 1u << length);
        root[code] = MakeEntry(walk, filler ? 0 : sorted[i], filler, length);
        walk->left[length]--;
        code = NextPattern(code, length);
    }
    for (; i < realCodes + fillers; i++) {
        while (length < DECODE_MAX_LENGTH && walk->left[length] == 0)
            length++;
        if (walk->level == 0 && (int)length > (int)walk->rootBits)
            LayRoot(walk->tables[0], &laid, 1u << walk->widths[0]); /* before its links */
        while (walk->level < 0 || (int)length > walk->offset + (int)walk->rootBits)
            if (!OpenTable(walk, counts, length, code))
                return false;
        bool filler = i >= realCodes;
        unsigned w = (unsigned)walk->offset;
        DecodeEntry entry = MakeEntry(walk, filler ? 0 : sorted[i], filler, length - w);
        DecodeEntry *current = walk->tables[walk->level];
        if (walk->level == 0) {
            LayRoot(current, &laid, 1u << length);
            current[code] = entry;
        } else {
            unsigned size = 1u << walk->widths[walk->level];
            for (unsigned index = code >> w; index < size; index += 1u << (length - w))
                current[index] = entry;
        }
        walk->left[length]--;

        code = NextPattern(code, length);
        while ((code & ((1u << walk->offset) - 1)) != walk->patterns[walk->level]) {
            walk->level--;
            walk->offset -= (int)walk->rootBits;
        }
    }
    if (walk->level >= 0)
        LayRoot(walk->tables[0], &laid, 1u << walk->widths[0]);
    return true;
}

uint16_t BuildDecodeTable(const uint16_t *lengths, unsigned count, unsigned simpleCount,
                          const uint16_t *bases, const uint16_t *extraBits, DecodeSpace *space,
                          DecodeEntry **table, unsigned *lookupBits, CanonicalOrder *order) {
    unsigned counts[DECODE_MAX_LENGTH + 1] = {0};
    if (count > DECODE_MAX_SYMBOLS)
        return INFLATE_BADINPUT; /* more symbols than the work arrays hold */
    for (unsigned s = 0; s < count; s++) {
        if (lengths[s] > DECODE_MAX_LENGTH)
            return INFLATE_BADINPUT; /* no such code length */
        counts[lengths[s]]++;
    }
    if (order != nullptr) {
        memcpy(order->counts, counts, sizeof counts);
        order->codes = 0;
    }
    if (counts[0] == count) {
        *table = nullptr;
        *lookupBits = 0;
        return INFLATE_OK;
    }

    unsigned shortest = 1, longest = DECODE_MAX_LENGTH;
    while (counts[shortest] == 0)
        shortest++;
    while (counts[longest] == 0)
        longest--;
    unsigned rootBits = *lookupBits;
    if (rootBits < shortest)
        rootBits = shortest;
    if (rootBits > longest)
        rootBits = longest;
    *lookupBits = rootBits;

    long spare = UnassignedPatterns(counts, shortest, longest);
    if (spare < 0)
        return INFLATE_BADINPUT; /* over-subscribed */
    uint16_t ownSorted[DECODE_MAX_SYMBOLS];
    uint16_t *sorted = order != nullptr ? order->sorted : ownSorted;
    unsigned realCodes = SortSymbols(lengths, count, counts, sorted);
    if (order != nullptr)
        order->codes = realCodes;
    /* Filler codes of the longest length complete the code, after all real
     * ones; they decode as OP_INVALID. */
    unsigned fillers = (unsigned)spare;
    counts[longest] += fillers;

    TableWalk walk;
    walk.bases = bases;
    walk.extraBits = extraBits;
    walk.simpleCount = simpleCount;
    walk.rootBits = rootBits;
    walk.longest = longest;
    for (unsigned k = 0; k <= DECODE_MAX_LENGTH; k++)
        walk.left[k] = counts[k];
    walk.space = space;
    unsigned start = space->used;
    walk.level = -1;
    walk.offset = -(int)rootBits; /* no level open: the first code opens the root */
    if (!WalkCodes(&walk, counts, sorted, realCodes, fillers, shortest)) {
        space->used = start;
        return INFLATE_NOMEMORY; /* the tables do not fit */
    }
    *table = space->entries + start;
    return fillers != 0 && longest > 1 ? INFLATE_INCOMPLETE : INFLATE_OK;
}
