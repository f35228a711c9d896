/*
 * Deflate block headers and the three block kinds: stored, fixed Huffman and
 * dynamic Huffman (RFC 1951). The symbols of both Huffman kinds are decoded
 * by InflateCodes. A dynamic block builds its tables into space kept for
 * them; the fixed code's are built once.
 */
#include <string.h>

#include "fast_codes.h"

/* Length symbols 257..287: base and extra bits. 286 and 287 carry 99 extra
 * bits so that the table builder makes them OP_INVALID. */
static const uint16_t lengthBases[31] = {3,  4,   5,   6,   7,   8,   9,   10, 11, 13, 15,
                                         17, 19,  23,  27,  31,  35,  43,  51, 59, 67, 83,
                                         99, 115, 131, 163, 195, 227, 258, 0,  0};
static const uint16_t lengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2, 2,
                                         3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
/* Distance symbols 0..29. */
static const uint16_t distanceBases[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static const uint16_t distanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
/* The order in which a dynamic header gives the code-length code's lengths. */
static const uint8_t codeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                            11, 4,  12, 3, 13, 2, 14, 1, 15};

/* Root widths: most literal/length codes resolve in 9 bits, distances in 6. */
#define LITERAL_LOOKUP_BITS 9
#define DISTANCE_LOOKUP_BITS 6
#define FIXED_LITERAL_BITS 7
#define FIXED_DISTANCE_BITS 5
#define CODE_LENGTH_BITS 7

#define MAX_LITERAL_CODES 286
#define MAX_DISTANCE_CODES 30

uint16_t InflateBlock(uint16_t *lastBlock) {
    Bits bits = LoadBits();
    unsigned isFinal, type;
    if (!Take(bits, 1, &isFinal))
        return INFLATE_INCOMPLETE; /* stopped */
    *lastBlock = (uint16_t)isFinal;
    if (!Take(bits, 2, &type))
        return INFLATE_INCOMPLETE; /* stopped */
    StoreBits(bits);

    switch (type) {
    case 0:
        return InflateStored();
    case 1:
        return InflateFixed();
    case 2:
        return InflateDynamic();
    default:
        return INFLATE_BADINPUT; /* block type 3 */
    }
}

/* Whole bytes already in the bit buffer come first; the rest is copied
 * straight from the input buffer while no fetch could change the outcome
 * (nothing to refill, no stop pending), else byte by byte as fetched. */
uint16_t InflateStored() {
    Bits bits = LoadBits();
    Drop(bits, bits.count & 7);
    unsigned length, check;
    if (!Take(bits, 16, &length) || !Take(bits, 16, &check))
        return INFLATE_INCOMPLETE; /* stopped */
    if (check != (~length & 0xFFFF))
        return INFLATE_INCOMPLETE; /* LEN and NLEN do not match */

    unsigned fill = windowFill;
    while (length > 0) {
        if (bits.count >= 8) {
            PutByte(&fill, (uint8_t)bits.buffer);
            Drop(bits, 8);
            length--;
        } else if (inputPos < inputCount && !DecodeStopped()) {
            unsigned chunk = inputCount - inputPos;
            if (chunk > length)
                chunk = length;
            if (chunk > WINDOW_SIZE - fill)
                chunk = WINDOW_SIZE - fill;
            memcpy(WindowOutput() + fill, inputBuffer + inputPos, chunk);
            inputPos = (uint16_t)(inputPos + chunk);
            fill += chunk;
            length -= chunk;
            FlushIfFull(&fill);
        } else {
            uint8_t byte = NextInputByte();
            if (DecodeStopped())
                return INFLATE_INCOMPLETE; /* stopped */
            PutByte(&fill, byte);
            length--;
        }
    }
    windowFill = (uint16_t)fill;
    StoreBits(bits);
    return INFLATE_OK;
}

/* The entries of each code's symbols, made once for the process. */
static uint32_t literalSymbols[288], distanceSymbols[30], codeLengthSymbols[19];
static bool symbolsMade;

static void MakeSymbolEntries() {
    if (symbolsMade)
        return;
    SymbolEntries(literalSymbols, 288, 257, lengthBases, lengthExtra);
    SymbolEntries(distanceSymbols, 30, 0, distanceBases, distanceExtra);
    SymbolEntries(codeLengthSymbols, 19, 19, nullptr, nullptr);
    symbolsMade = true;
}

/* The fixed code's tables, built once for the process. */
static BlockTables fixedTables;
static bool fixedBuilt;

static uint16_t BuildFixedTables() {
    uint16_t fixedLengths[288], fixedDistanceLengths[30];
    for (unsigned s = 0; s < 288; s++)
        fixedLengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    MakeSymbolEntries();
    PlaceBlockTables(&fixedTables);
    uint16_t r = BuildDecodeTable(fixedLengths, 288, literalSymbols, FIXED_LITERAL_BITS,
                                  &fixedTables.literals);
    if (r != INFLATE_OK)
        return r;
    for (unsigned s = 0; s < 30; s++)
        fixedDistanceLengths[s] = 5;
    /* Incomplete by design: the patterns of distances 30 and 31 are invalid. */
    r = BuildDecodeTable(fixedDistanceLengths, 30, distanceSymbols, FIXED_DISTANCE_BITS,
                         &fixedTables.distances);
    if (r != INFLATE_OK && r != INFLATE_INCOMPLETE)
        return r;
    fixedBuilt = true;
    return INFLATE_OK;
}

uint16_t InflateFixed() {
    if (!fixedBuilt) {
        uint16_t r = BuildFixedTables();
        if (r != INFLATE_OK)
            return r;
    }
    return InflateCodes(fixedTables);
}

/* Reads the nl + nd code lengths with the code-length code as one sequence,
 * so that a repeat may run from the literal/length lengths into the
 * distance lengths. */
static uint16_t ReadCodeLengths(Bits &bits, const DecodeTable &table, HeaderLengths &header,
                                unsigned total) {
    unsigned previous = 0;
    if (!DecodeStopped() && inputCount - inputPos >= FAST_INPUT_BYTES)
        ReadLengthsFast(bits, table, header, total, &previous);
    while (header.n < total) {
        uint32_t entry;
        if (!NextEntry(bits, table, &entry))
            return INFLATE_INCOMPLETE; /* stopped */
        if (entry & ENTRY_SPECIAL)
            return INFLATE_INCOMPLETE; /* unassigned pattern of a one-code code */
        unsigned symbol = EntryValue(entry);
        if (symbol < 16) {
            AppendLengths(header, symbol, 1);
            previous = symbol;
            continue;
        }
        unsigned repeat, value = 0;
        if (symbol == 16) {
            if (!Take(bits, 2, &repeat))
                return INFLATE_INCOMPLETE; /* stopped */
            repeat += 3;
            value = previous;
        } else if (symbol == 17) {
            if (!Take(bits, 3, &repeat))
                return INFLATE_INCOMPLETE; /* stopped */
            repeat += 3;
        } else {
            if (!Take(bits, 7, &repeat))
                return INFLATE_INCOMPLETE; /* stopped */
            repeat += 11;
        }
        if (header.n + repeat > total)
            return INFLATE_INCOMPLETE; /* repeat past the last length */
        AppendLengths(header, value, repeat);
        previous = value;
    }
    return INFLATE_OK;
}

/* The lengths of the header being read: 18 KB, kept out of the stack. */
static HeaderLengths headerLengths;

/* The code-length code's table: no code is longer than its root. */
static uint32_t codeLengthEntries[1u << CODE_LENGTH_BITS];
static DecodeTable codeTable; /* set up at each build: no initialised data */

uint16_t InflateDynamic() {
    Bits bits = LoadBits();
    unsigned nl, nd, nb;
    if (!Take(bits, 5, &nl) || !Take(bits, 5, &nd) || !Take(bits, 4, &nb))
        return INFLATE_INCOMPLETE; /* stopped */
    nl += 257;
    nd += 1;
    nb += 4;
    if (nl > MAX_LITERAL_CODES || nd > MAX_DISTANCE_CODES)
        return INFLATE_INCOMPLETE; /* too many length or distance codes */

    HeaderLengths &header = headerLengths;
    uint16_t codeLengths[19] = {0};
    for (unsigned i = 0; i < nb; i++) {
        unsigned length;
        if (!Take(bits, 3, &length))
            return INFLATE_INCOMPLETE; /* stopped */
        codeLengths[codeLengthOrder[i]] = (uint16_t)length;
    }

    MakeSymbolEntries();
    codeTable.root = codeLengthEntries;
    codeTable.wideBits = CODE_LENGTH_BITS;
    uint16_t r = BuildDecodeTable(codeLengths, 19, codeLengthSymbols, CODE_LENGTH_BITS, &codeTable);
    if (r != INFLATE_OK)
        return r;
    if (codeTable.longest == 0)
        return INFLATE_INCOMPLETE; /* the code-length code has no codes */
    header.literals = nl;
    header.n = 0;
    for (unsigned which = 0; which < 2; which++)
        for (unsigned k = 0; k <= DECODE_MAX_LENGTH; k++) {
            header.codes[which].counts[k] = 0;
            header.codes[which].byLength[k] = header.lists[which][k];
        }
    r = ReadCodeLengths(bits, codeTable, header, nl + nd);
    if (r != INFLATE_OK)
        return r;
    StoreBits(bits);
    const uint16_t *lengths = header.lengths;

    DynamicTables &last = *blockTables;
    BlockTables &tables = last.tables;
    if (last.literalCount == nl && last.lengthCount == nl + nd &&
        memcmp(last.lengths, lengths, (nl + nd) * sizeof *lengths) == 0)
        return InflateCodes(tables); /* the last block's code again */
    last.lengthCount = 0;
    PlaceBlockTables(&tables);
    r = BuildCodeTable(header.codes[0], literalSymbols, LITERAL_LOOKUP_BITS, &tables.literals);
    if (r != INFLATE_OK)
        return r;
    if (tables.literals.longest == 0)
        return INFLATE_INCOMPLETE; /* the literal/length code has no codes */
    r = BuildCodeTable(header.codes[1], distanceSymbols, DISTANCE_LOOKUP_BITS, &tables.distances);
    if (r != INFLATE_OK)
        return r;
    last.literalCount = nl;
    last.lengthCount = nl + nd;
    memcpy(last.lengths, lengths, (nl + nd) * sizeof *lengths);
    return InflateCodes(tables);
}
