/*
 * The symbols of one Huffman block: literals, lengths with their distances,
 * and the end-of-block symbol.
 *
 * Two paths decode the same symbols with the same tables. The careful one
 * fetches a byte only when a step needs more bits and polls the stop
 * conditions after each fetch, so that an abort or a failing input takes
 * effect at the very byte it should. The fast one runs only while the input
 * buffer holds enough bytes for a whole symbol and the window has room for
 * the longest match: then no fill and no flush can happen, so nothing
 * outside can change abortFlag, and it may take whole words from the input
 * buffer.
 * When it leaves, the bytes it took but did not use go back to the buffer,
 * so the next fetch, fill and prompt happen exactly where they would have.
 */
#include <string.h>

#include <bit>

#include "bit_reader.h"

#define MAX_MATCH 258
#define FAST_INPUT_BYTES 8 /* one refill: at least 56 bits, a symbol needs 48 */

typedef enum SymbolOutcome { SYMBOL_MORE, SYMBOL_END, SYMBOL_BAD, SYMBOL_LEAVE } SymbolOutcome;

void CopyForward(uint8_t *to, const uint8_t *from, unsigned count)
{
    if (from == to || count == 0)
        return;
    if (from > to || (unsigned)(to - from) >= count) {
        memmove(to, from, count); /* a forward copy reads every source byte unchanged */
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

/* Copies a match into the window at `fill` and returns the new fill: split
 * where the source or the destination meets the window's end, flushing a
 * full window. A distance of 32768 copies each byte onto itself. */
static unsigned CopyMatch(unsigned fill, unsigned distance, unsigned length)
{
    unsigned source = (fill - distance) & (WINDOW_SIZE - 1);
    while (length > 0) {
        source &= WINDOW_SIZE - 1;
        unsigned furthest = source > fill ? source : fill;
        unsigned chunk = WINDOW_SIZE - furthest;
        if (chunk > length)
            chunk = length;
        CopyForward(slidingWindow + fill, slidingWindow + source, chunk);
        source += chunk;
        fill += chunk;
        length -= chunk;
        if (fill == WINDOW_SIZE) {
            windowFill = WINDOW_SIZE;
            FlushWindow();
            fill = 0;
        }
    }
    return fill;
}

/* ---- The careful path: one symbol ---------------------------------------- */

/* The entry of the next code, its bits dropped; null when the decode stopped
 * or the bits form no code. */
static const DecodeEntry *WalkTable(Bits &bits, const DecodeEntry *table, unsigned width)
{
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

static SymbolOutcome DecodeSymbol(Bits &bits, unsigned *fill, const DecodeEntry *literals,
                                  const DecodeEntry *distances, unsigned literalBits,
                                  unsigned distanceBits)
{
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

/* ---- The fast path: symbols while nothing outside can be reached --------- */

static uint64_t Load64(const uint8_t *bytes)
{
    uint64_t word;
    memcpy(&word, bytes, 8);
    return std::endian::native == std::endian::little ? word : __builtin_bswap64(word);
}

/* The entry of the next code with its bits dropped, or null for an invalid
 * code; the bits are known to be there. */
static inline const DecodeEntry *FastWalk(uint64_t &buffer, unsigned &count,
                                          const DecodeEntry *table, uint64_t mask)
{
    const DecodeEntry *entry = &table[buffer & mask];
    while (entry->op > OP_LITERAL) {
        if (entry->op == OP_INVALID)
            return nullptr;
        unsigned subWidth = entry->op - OP_LITERAL;
        const DecodeEntry *sub = entry->next;
        buffer >>= entry->bits;
        count -= entry->bits;
        entry = &sub[buffer & ((1u << subWidth) - 1)];
    }
    buffer >>= entry->bits;
    count -= entry->bits;
    return entry;
}

static inline void CopyWord(uint8_t *to, const uint8_t *from)
{
    uint64_t word;
    memcpy(&word, from, 8);
    memcpy(to, &word, 8);
}

static inline void CopyHalfWord(uint8_t *to, const uint8_t *from)
{
    uint32_t word;
    memcpy(&word, from, 4);
    memcpy(to, &word, 4);
}

/* A match whose source lies before it in the window. Words copied forward
 * from at least their width back read only finished bytes, and the last one
 * may overlap the one before it (rewriting equal bytes). Nothing is written
 * past the match: the bytes behind it are still the older window. */
static inline void CopyInside(uint8_t *to, unsigned distance, unsigned length)
{
    const uint8_t *from = to - distance;
    uint8_t *end = to + length;
    if (distance >= 8 && length >= 8) {
        for (; to + 8 < end; to += 8, from += 8)
            CopyWord(to, from);
        CopyWord(end - 8, end - 8 - distance);
        return;
    }
    if (distance >= 4 && length >= 4 && length <= 8) {
        CopyHalfWord(to, from);
        CopyHalfWord(end - 4, end - 4 - distance);
        return;
    }
    if (distance == 1) {
        memset(to, *from, length);
        return;
    }
    if (length >= 32) {
        /* A short period: lay down one multiple of it of 8 bytes or more,
         * then copy words from that far back. */
        unsigned period = distance * ((8 + distance - 1) / distance);
        for (unsigned i = 0; i < period; i++)
            to[i] = from[i];
        CopyInside(to + period, period, length - period);
        return;
    }
    for (; to < end; to++, from++)
        *to = *from;
}

static SymbolOutcome DecodeFast(Bits &bits, unsigned *fill, const DecodeEntry *literals,
                                const DecodeEntry *distances, unsigned literalBits,
                                unsigned distanceBits)
{
    uint64_t buffer = bits.buffer;
    unsigned count = bits.count;
    const uint8_t *in = inputBuffer;
    unsigned pos = inputPos;
    const unsigned limit = inputCount;
    const unsigned entryPos = pos;
    const uint64_t literalMask = (1u << literalBits) - 1;
    const uint64_t distanceMask = (1u << distanceBits) - 1;
    unsigned out = *fill;
    uint8_t *window = slidingWindow;
    SymbolOutcome outcome = SYMBOL_LEAVE;

    /* Room for three literals or the longest match, short of the end. */
    while (limit - pos >= FAST_INPUT_BYTES && out < WINDOW_SIZE - MAX_MATCH - 2) {
        /* Bits above `count` are the next bytes' own bits, so or-ing them
         * in again changes nothing. */
        buffer |= Load64(in + pos) << count;
        pos += (63 - count) >> 3;
        count |= 56;

        const DecodeEntry *entry = FastWalk(buffer, count, literals, literalMask);
        if (entry == nullptr) {
            outcome = SYMBOL_BAD; /* no such code */
            break;
        }
        if (entry->op == OP_LITERAL) {
            window[out++] = (uint8_t)entry->value;
            /* A literal leaves at least 41 bits: enough for two more
             * literals found in the root, without a refill. */
            for (int more = 0; more < 2; more++) {
                entry = &literals[buffer & literalMask];
                if (entry->op != OP_LITERAL)
                    break;
                buffer >>= entry->bits;
                count -= entry->bits;
                window[out++] = (uint8_t)entry->value;
            }
            continue;
        }
        if (entry->op == OP_ENDOFBLOCK) {
            outcome = SYMBOL_END;
            break;
        }
        unsigned length = entry->value + (unsigned)(buffer & ((1u << entry->op) - 1));
        buffer >>= entry->op;
        count -= entry->op;
        if (distances == nullptr) {
            outcome = SYMBOL_BAD; /* a length in a block without distance codes */
            break;
        }
        entry = FastWalk(buffer, count, distances, distanceMask);
        if (entry == nullptr) {
            outcome = SYMBOL_BAD; /* no such code */
            break;
        }
        unsigned distance = entry->value + (unsigned)(buffer & ((1u << entry->op) - 1));
        buffer >>= entry->op;
        count -= entry->op;
        if (distance <= out) {
            CopyInside(window + out, distance, length);
            out += length;
        } else {
            out = CopyMatch(out, distance, length); /* the source wraps; no flush here */
        }
    }

    /* Give back the whole bytes taken from this buffer but not used. */
    unsigned giveBack = count / 8;
    if (giveBack > pos - entryPos)
        giveBack = pos - entryPos;
    pos -= giveBack;
    count -= giveBack * 8;
    bits.buffer = count == 0 ? 0 : buffer & (~(uint64_t)0 >> (64 - count));
    bits.count = count;
    inputPos = (uint16_t)pos;
    *fill = out;
    return outcome;
}

uint16_t InflateCodes(const DecodeEntry *literalTable, const DecodeEntry *distanceTable,
                      unsigned literalBits, unsigned distanceBits)
{
    Bits bits = LoadBits();
    unsigned fill = windowFill;
    for (;;) {
        SymbolOutcome outcome = SYMBOL_LEAVE;
        if (!DecodeStopped())
            outcome = DecodeFast(bits, &fill, literalTable, distanceTable, literalBits,
                                 distanceBits);
        if (outcome == SYMBOL_LEAVE)
            outcome = DecodeSymbol(bits, &fill, literalTable, distanceTable, literalBits,
                                   distanceBits);
        if (outcome == SYMBOL_BAD)
            return INFLATE_INCOMPLETE; /* stopped, or invalid data */
        if (outcome == SYMBOL_END)
            break;
    }
    windowFill = (uint16_t)fill;
    StoreBits(bits);
    return INFLATE_OK;
}
