/*
 * Building Huffman decoding tables from canonical code lengths, into room
 * that the caller provides: nothing is allocated per table.
 *
 * The sub-table rooms of a block's tables (decode_table.h) hold any
 * complete code: a sub-table k bits wide lies under a prefix whose codes
 * reach k bits below it, and a complete code with a code k bits down holds
 * at least k + 1 codes there, so it takes at most 2^k / (k + 1) entries per
 * code: for literal/length codes (k <= 15 - 11 = 4) at most 3.2 for each of
 * 288 (LITERAL_SUB_ROOM 1024), for distances (k <= 7) at most 16 for each
 * of 30 (DISTANCE_SUB_ROOM 512).
 */
#include "decode_table.h"

#include <string.h>

#include <bit>

#include "bit_reader.h"
#include "install_context.h"

/* One build's walk over the codes in canonical order, then the fillers. */
typedef struct TableWalk {
    DecodeTable *table;
    unsigned counts[DECODE_MAX_LENGTH + 1]; /* codes of each length, the fillers counted */
    unsigned left[DECODE_MAX_LENGTH + 1];   /* codes of each length not yet placed */
    unsigned subUsed;                       /* sub-table entries taken */
    int subKey;                             /* root index of the open sub-table, -1: none */
    unsigned subWidth;
    int carefulKeys[2]; /* code bits above the open careful sub-tables, -1: none */
} TableWalk;

/* The width of a table that opens at a code of `length` bits, `offset` bits
 * into the code: the smallest that the codes of its region fill, from this
 * code on in canonical order, at most `widest`. */
static unsigned ChooseWidth(const TableWalk *walk, unsigned length, unsigned offset,
                            unsigned widest) {
    unsigned j = length - offset;
    unsigned remaining = walk->left[length];
    if ((1u << j) > remaining && j < widest) {
        unsigned spare = (1u << j) - remaining;
        while (++j < widest) {
            spare <<= 1;
            if (spare <= walk->counts[offset + j])
                break;
            spare -= walk->counts[offset + j];
        }
    }
    return j;
}

/* Notes the careful sub-tables that a code of `length` bits at `pattern`
 * lies in: each level k below the careful root starts k root widths into
 * the code, and opens where the bits above it change. */
static void NoteCarefulLevels(TableWalk *walk, unsigned length, unsigned pattern) {
    DecodeTable *table = walk->table;
    unsigned root = table->carefulBits;
    for (unsigned level = 1; level <= 2 && length > level * root; level++) {
        unsigned offset = level * root;
        int key = (int)(pattern & ((1u << offset) - 1));
        if (walk->carefulKeys[level - 1] == key)
            continue;
        walk->carefulKeys[level - 1] = key;
        if (level == 1)
            walk->carefulKeys[1] = -1;
        unsigned widest = table->longest - offset < root ? table->longest - offset : root;
        uint8_t width = (uint8_t)ChooseWidth(walk, length, offset, widest);
        if (level == 1)
            table->level1[key & (CAREFUL_LEVEL1_KEYS - 1)] = width;
        else
            table->level2[key & (CAREFUL_LEVEL2_KEYS - 1)] = width;
    }
}

void SymbolEntries(uint32_t *entries, unsigned count, unsigned simpleCount, const uint16_t *bases,
                   const uint16_t *extraBits) {
    for (unsigned symbol = 0; symbol < count; symbol++) {
        if (symbol < simpleCount) {
            entries[symbol] =
                symbol < 256 ? ENTRY_LITERAL | symbol << 16 : ENTRY_SPECIAL | SPECIAL_END << 16;
            continue;
        }
        unsigned extra = extraBits[symbol - simpleCount];
        entries[symbol] = extra > 13 ? ENTRY_SPECIAL | SPECIAL_INVALID << 16
                                     : (uint32_t)bases[symbol - simpleCount] << 16 | extra;
    }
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

/* The pattern of the next code of `length` bits in canonical order, codes
 * held bit-reversed (the first bit the stream delivers in bit 0): one more
 * in stream order, the highest set bits cleared from the top down and the
 * first clear one set. */
static inline unsigned NextPattern(unsigned pattern, unsigned length) {
    unsigned clear = ~pattern & ((1u << length) - 1);
    if (clear == 0)
        return 0; /* the last pattern of the length */
    unsigned bit = std::bit_floor(clear);
    return (pattern & (bit - 1)) | bit;
}

/* Places one code, the entry for it made: in the root under every index
 * that begins with it (the part laid so far is doubled before each longer
 * length, which repeats every shorter code), or in the sub-table under its
 * root index, opened at its first code, under every index there that
 * begins with its bits past the root. False when a sub-table does not fit. */
static bool PlaceCode(TableWalk *walk, uint32_t entry, unsigned length, unsigned pattern,
                      unsigned *laid) {
    DecodeTable *table = walk->table;
    uint32_t *root = table->root;
    unsigned wide = table->wideBits;
    if (length <= wide) {
        for (; *laid < (1u << length); *laid *= 2)
            memcpy(root + *laid, root, *laid * sizeof *root);
        root[pattern] = entry;
        return true;
    }
    for (; *laid < (1u << wide); *laid *= 2)
        memcpy(root + *laid, root, *laid * sizeof *root);
    int key = (int)(pattern & ((1u << wide) - 1));
    if (key != walk->subKey) {
        unsigned width = ChooseWidth(walk, length, wide, table->longest - wide);
        if (table->subRoom - walk->subUsed < (1u << width))
            return false;
        walk->subKey = key;
        walk->subWidth = width;
        root[key] = ENTRY_SPECIAL | ENTRY_LINK | ((1u << wide) + walk->subUsed) << 16 | width;
        walk->subUsed += 1u << width;
    }
    uint32_t *sub = root + EntryValue(root[key]);
    for (unsigned index = pattern >> wide; index < (1u << walk->subWidth);
         index += 1u << (length - wide))
        sub[index] = entry;
    return true;
}

uint16_t BuildCodeTable(const CodeSymbols &code, const uint32_t *symbols, unsigned carefulBits,
                        DecodeTable *table) {
    unsigned counts[DECODE_MAX_LENGTH + 1];
    unsigned realCodes = 0;
    counts[0] = 0;
    for (unsigned k = 1; k <= DECODE_MAX_LENGTH; k++) {
        counts[k] = code.counts[k];
        realCodes += counts[k];
    }
    unsigned wide = table->wideBits;
    uint32_t *root = table->root;
    if (realCodes == 0) {
        /* No codes: every pattern is none, and needs no bits. */
        for (unsigned i = 0; i < 1u << wide; i++)
            root[i] = ENTRY_SPECIAL | SPECIAL_INVALID << 16;
        table->carefulBits = 0;
        table->longest = 0;
        return INFLATE_OK;
    }

    unsigned shortest = 1, longest = DECODE_MAX_LENGTH;
    while (counts[shortest] == 0)
        shortest++;
    while (counts[longest] == 0)
        longest--;
    if (carefulBits < shortest)
        carefulBits = shortest;
    if (carefulBits > longest)
        carefulBits = longest;

    long spare = UnassignedPatterns(counts, shortest, longest);
    if (spare < 0)
        return INFLATE_BADINPUT; /* over-subscribed */
    bool incomplete = spare != 0 && longest > 1;
    if (incomplete && longest > wide)
        return INFLATE_INCOMPLETE; /* refused by every caller: not built */
    /* Filler codes of the longest length complete the code, after its real
     * ones; they decode as no code. */
    counts[longest] += (unsigned)spare;

    TableWalk walk;
    memcpy(walk.counts, counts, sizeof walk.counts);
    memcpy(walk.left, counts, sizeof walk.left);
    table->carefulBits = carefulBits;
    table->longest = longest;
    walk.table = table;
    walk.subUsed = 0;
    walk.subKey = -1;
    walk.subWidth = 0;
    walk.carefulKeys[0] = walk.carefulKeys[1] = -1;
    /* Codes that both the root and the careful root hold whole go in one
     * pass per length; the rest one at a time, with their sub-tables. */
    unsigned whole = carefulBits < wide ? carefulBits : wide;
    unsigned pattern = 0;
    unsigned laid = 1u << (shortest < wide ? shortest : wide); /* root entries laid */
    for (unsigned length = shortest; length <= longest; length++) {
        uint32_t bits = length << 8 | length;
        const uint16_t *list = code.byLength[length];
        unsigned real = code.counts[length], n = counts[length];
        if (length <= whole) {
            for (; laid < (1u << length); laid *= 2)
                memcpy(root + laid, root, laid * sizeof *root);
            for (unsigned j = 0; j < n; j++) {
                root[pattern] =
                    (j < real ? symbols[list[j]] : ENTRY_SPECIAL | SPECIAL_INVALID << 16) + bits;
                pattern = NextPattern(pattern, length);
            }
            continue;
        }
        for (unsigned j = 0; j < n; j++) {
            uint32_t entry =
                (j < real ? symbols[list[j]] : ENTRY_SPECIAL | SPECIAL_INVALID << 16) + bits;
            if (length > carefulBits)
                NoteCarefulLevels(&walk, length, pattern);
            if (!PlaceCode(&walk, entry, length, pattern, &laid))
                return INFLATE_NOMEMORY; /* the sub-tables do not fit */
            walk.left[length]--;
            pattern = NextPattern(pattern, length);
        }
    }
    for (; laid < (1u << wide); laid *= 2)
        memcpy(root + laid, root, laid * sizeof *root);
    return incomplete ? INFLATE_INCOMPLETE : INFLATE_OK;
}

uint16_t BuildDecodeTable(const uint16_t *lengths, unsigned count, const uint32_t *symbols,
                          unsigned carefulBits, DecodeTable *table) {
    if (count > DECODE_MAX_SYMBOLS)
        return INFLATE_BADINPUT; /* more symbols than the work arrays hold */
    /* Lengths above 15 are counted together, and refused after. */
    unsigned counts[DECODE_MAX_LENGTH + 2] = {0};
    for (unsigned s = 0; s < count; s++)
        counts[lengths[s] <= DECODE_MAX_LENGTH ? lengths[s] : DECODE_MAX_LENGTH + 1]++;
    if (counts[DECODE_MAX_LENGTH + 1] != 0)
        return INFLATE_BADINPUT; /* no such code length */
    /* The symbols by length, then by symbol; those without a code after
     * them. */
    uint16_t sorted[DECODE_MAX_SYMBOLS];
    unsigned offsets[DECODE_MAX_LENGTH + 1];
    CodeSymbols code;
    offsets[1] = 0;
    for (unsigned k = 1; k < DECODE_MAX_LENGTH; k++)
        offsets[k + 1] = offsets[k] + counts[k];
    offsets[0] = offsets[DECODE_MAX_LENGTH] + counts[DECODE_MAX_LENGTH];
    for (unsigned k = 0; k <= DECODE_MAX_LENGTH; k++) {
        code.counts[k] = counts[k];
        code.byLength[k] = sorted + offsets[k];
    }
    for (unsigned s = 0; s < count; s++)
        sorted[offsets[lengths[s]]++] = (uint16_t)s;
    return BuildCodeTable(code, symbols, carefulBits, table);
}

void PlaceBlockTables(BlockTables *tables) {
    tables->literals.root = tables->entries;
    tables->literals.wideBits = LITERAL_WIDE_BITS;
    tables->literals.subRoom = LITERAL_SUB_ROOM;
    tables->distances.root = tables->entries + WIDE_DISTANCES;
    tables->distances.wideBits = DISTANCE_WIDE_BITS;
    tables->distances.subRoom = DISTANCE_SUB_ROOM;
}

/* A code no longer than the careful root is known, and reached, once the
 * root's bits are held; a longer one needs its reach walked. */
static bool NextLongEntry(Bits &bits, const DecodeTable &table, uint32_t *entry) {
    uint32_t found = LookUp(table, bits.buffer);
    while (EntryLength(found) > bits.count) {
        if (!Need(bits, bits.count + 1))
            return false;
        found = LookUp(table, bits.buffer);
    }
    if (!Need(bits, CarefulReach(table, found, bits.buffer)))
        return false;
    Drop(bits, EntryLength(found));
    *entry = found;
    return true;
}

bool NextEntry(Bits &bits, const DecodeTable &table, uint32_t *entry) {
    if (!Need(bits, table.carefulBits))
        return false;
    uint32_t found = LookUp(table, bits.buffer);
    unsigned length = EntryLength(found);
    if (length > table.carefulBits)
        return NextLongEntry(bits, table, entry);
    Drop(bits, length);
    *entry = found;
    return true;
}
