/*
 * What the two symbol paths of a Huffman block share: the outcome of a
 * stretch of symbols, the match copy that may wrap the window, and the fast
 * path's entry points (fast_codes.cpp).
 */
#ifndef EXTRACT_FAST_CODES_H
#define EXTRACT_FAST_CODES_H

#include "bit_reader.h"

#define MAX_MATCH 258
#define FAST_INPUT_BYTES 8 /* one refill: at least 56 bits, a symbol needs 48 */
#define FAST_COPY_SLACK 16 /* a match's copy writes below its start + MAX_MATCH + this */

typedef enum SymbolOutcome { SYMBOL_MORE, SYMBOL_END, SYMBOL_BAD, SYMBOL_LEAVE } SymbolOutcome;

/* Copies a match into the output at `fill` and returns the new fill: split
 * where it meets the window's end, flushing the full window (the rest then
 * reads from the flushed window's copy below the output). */
unsigned CopyMatch(unsigned fill, unsigned distance, unsigned length);

/* Whether the fast path can leave a block of these tables as the careful
 * path would (fast_codes.cpp says when). */
bool FastPathAdmits(const BlockTables &tables);

/* Decodes symbols while its entry conditions hold (fast_codes.cpp states
 * them); SYMBOL_LEAVE when they no longer do. *fill may then lie past the
 * window's end (FlushPast). */
SymbolOutcome DecodeFast(Bits &bits, unsigned *fill, const BlockTables &tables);

/* A dynamic header's code lengths as they are read: the lengths so far,
 * and the symbols of each length of the literal/length code (the first
 * `literals`) and of the distance code, for their tables' builds. */
typedef struct HeaderLengths {
    unsigned literals;
    unsigned n; /* lengths read */
    uint16_t lengths[DYNAMIC_MAX_LENGTHS];
    CodeSymbols codes[2];
    uint16_t lists[2][DECODE_MAX_LENGTH + 1][DECODE_MAX_SYMBOLS];
} HeaderLengths;

/* Appends `repeat` lengths of `value`, each symbol with a code listed in
 * the code it is of. */
inline void AppendLengths(HeaderLengths &header, unsigned value, unsigned repeat) {
    unsigned start = header.n, end = start + repeat;
    for (unsigned s = start; s < end; s++)
        header.lengths[s] = (uint16_t)value;
    header.n = end;
    if (value == 0)
        return;
    for (unsigned s = start; s < end; s++) {
        unsigned which = s >= header.literals;
        unsigned symbol = which ? s - header.literals : s;
        header.lists[which][value][header.codes[which].counts[value]++] = (uint16_t)symbol;
    }
}

/* Reads code lengths of a dynamic block's header, up to `total`, while the
 * fast path's input and stop conditions hold, and stops before a symbol
 * that is no code or repeats past `total`, the decoder left as the careful
 * reader would be there. *previous: the length a repeat copies, in and
 * out. */
void ReadLengthsFast(Bits &bits, const DecodeTable &table, HeaderLengths &header, unsigned total,
                     unsigned *previous);

#endif
