/*
 * The fast path of a Huffman block's symbols: whole symbols, decoded while
 * nothing outside the decoder can be reached.
 *
 * Entry conditions (InflateCodes checks them before each call):
 *   - the input buffer holds at least FAST_INPUT_BYTES unread bytes, so a
 *     refill is one 8-byte load from inputBuffer and no FillInput, prompt or
 *     failed fill can happen;
 *   - no stop is pending (abortFlag clear, the decode not halted); since no
 *     fill, flush or callback runs here, none can become pending either;
 *   - the decoder stands between two symbols of the block, its bit state
 *     that of the careful path at this point (fewer than 64 bits held, the
 *     buffer zero above them);
 *   - `tables` holds this block's tables, and FastPathAdmits them.
 * Each symbol starts short of the window's end, and the one that reaches
 * the end is the last: its output may run past the end, into the block's
 * overrun, and the caller delivers the full window (FlushPast) before
 * anything else happens, as the careful path would have flushed inside that
 * symbol's copy with nothing fetched since.
 *
 * It leaves after the end-of-block code (SYMBOL_END), at a code that is not
 * one (SYMBOL_BAD), or when fewer than FAST_INPUT_BYTES bytes remain or the
 * window is full (SYMBOL_LEAVE), always between symbols. Of the bytes
 * it took from the input buffer, those that the careful path would not yet
 * have fetched at that point go back to it (CarefulSurplus), so that every
 * later fetch, fill, prompt and abort test comes where it would have.
 *
 * A dynamic header's code lengths are read the same way, under the same
 * entry conditions (ReadLengthsFast): whole symbols with their repeat bits,
 * the careful reader's fetches worked out from where the last symbol began.
 */
#include <string.h>
#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <bit>

#include "fast_codes.h"

/* Literals decoded from one refill: each takes at most LITERAL_WIDE_BITS
 * when its code is in the root. */
#define FAST_LITERAL_RUN 4
static_assert(FAST_LITERAL_RUN * LITERAL_WIDE_BITS <= 56, "a refill holds 56 bits");
#define LITERAL_MASK ((1u << LITERAL_WIDE_BITS) - 1)
#define DISTANCE_MASK ((1u << DISTANCE_WIDE_BITS) - 1)

/* At most 15 + 13: the low six bits, which is what shifts by it use. */
static inline unsigned EntryDrop(uint32_t entry) {
    return entry & 63;
}

/* The sub-table entry of a code longer than the root, out of the loop's
 * way: inline, its registers cost the loop more than the call costs the
 * rare long code. */
__attribute__((noinline)) static uint32_t LongCode(const uint32_t *root, uint32_t link,
                                                   unsigned wideBits, uint64_t buffer) {
    return SubEntry(root, link, wideBits, buffer);
}

/* The value plus the extra bits that follow the code, of a length or a
 * distance entry found at the low bits of `buffer`. Bits 31 and 15 of such
 * an entry are clear, so its value is all above bit 16, and its code
 * length (at most 15) is all of bits 8..13. */
static inline unsigned EntryNumber(uint32_t entry, uint64_t buffer) {
    /* The mask from the low byte alone, which BMI2 makes one instruction. */
    uint64_t field = buffer & (((uint64_t)1 << (uint8_t)entry) - 1);
    return (entry >> 16) + (unsigned)(field >> ((entry >> 8) & 63));
}

static uint64_t Load64(const uint8_t *bytes) {
    uint64_t word;
    memcpy(&word, bytes, 8);
    return std::endian::native == std::endian::little ? word : __builtin_bswap64(word);
}

/* Width bytes through a register of that width. */
template <unsigned Width>
__attribute__((always_inline)) static inline void CopyPiece(uint8_t *to, const uint8_t *from) {
    uint8_t piece[Width];
    memcpy(piece, from, Width);
    memcpy(to, piece, Width);
}

/* Pieces of Width from at least Width back up to `end`, the first Ahead
 * bytes with no test. */
template <unsigned Width, unsigned Ahead>
__attribute__((always_inline)) static inline void CopyPieces(uint8_t *to, const uint8_t *from,
                                                             const uint8_t *end) {
    for (unsigned i = 0; i < Ahead; i += Width)
        CopyPiece<Width>(to + i, from + i);
    for (to += Ahead, from += Ahead; to < end; to += Width, from += Width)
        CopyPiece<Width>(to, from);
}

/* A match, its copy writing ahead of its end (40 bytes at least, always
 * below to + MAX_MATCH + FAST_COPY_SLACK): pieces copied forward from at
 * least their width back read only finished bytes, so a match of 48 bytes
 * or less from 16 or more back is three 16-byte pieces and no test of its
 * length, one of 40 or less from 8 or more back five words. */
static inline void CopyAhead(uint8_t *to, unsigned distance, unsigned length) {
    const uint8_t *from = to - distance;
    uint8_t *end = to + length;
    if (distance >= 16) {
        CopyPieces<16, 48>(to, from, end);
        return;
    }
    if (distance >= 8) {
        CopyPieces<8, 40>(to, from, end);
        return;
    }
    if (distance == 1) {
        uint64_t word = 0x0101010101010101u * *from;
        for (; to < end; to += 8)
            memcpy(to, &word, 8);
        return;
    }
    /* A short period: lay down one multiple of it of 8 bytes or more, then
     * copy words from that far back. */
    static const uint8_t periods[8] = {0, 0, 8, 9, 8, 10, 12, 14};
    unsigned period = periods[distance];
    for (unsigned i = 0; i < period; i++)
        to[i] = from[i];
    for (to += period; to < end; to += 8)
        CopyPiece<8>(to, to - period);
}

bool FastPathAdmits(const BlockTables &tables) {
    /* Leaving, the fast path knows the careful path's reach from the symbols
     * since its last refill alone when every fetch of a symbol ends no later
     * than the next symbol's root lookup (L bits from its start, the next at
     * least one bit on): a literal/length sub-table of s bits holds codes of
     * more than L bits, so L + s <= length + L needs s <= L + 1; the distance
     * root, d bits from a code of at least one bit, needs d <= L + 1; a
     * distance sub-table, d + s from a code of more than d bits, needs
     * s <= L + 1. A sub-table one level down is never wider than the longest
     * code past the root, which bounds s here. Every block from a usual
     * compressor passes (L is 9, or the fixed 7); the rest decodes the
     * careful way. */
    const DecodeTable &literals = tables.literals, &distances = tables.distances;
    unsigned literalBits = literals.carefulBits, distanceBits = distances.carefulBits;
    unsigned literalSub = literals.longest - std::min(literals.longest, literalBits);
    unsigned distanceSub = distances.longest - std::min(distances.longest, distanceBits);
    return literalSub <= literalBits + 1 && distanceBits <= literalBits + 1 &&
           distanceSub <= literalBits + 1;
}

/* The bits that the careful path would hold past its furthest fetch where
 * the fast path left: `buffer` and `count` are the bits held at the start of
 * the last refill, `left` the bits held on leaving. The symbols decoded
 * since are looked up again, each lookup reaching as far as the careful
 * path fetches for its code; a step that ended at a bad code looks that one
 * up too. Earlier steps need no walk: FastPathAdmits admits only codes
 * whose fetches end before the next symbol's. */
static unsigned CarefulSurplus(uint64_t buffer, unsigned count, unsigned left, bool failed,
                               const BlockTables &tables) {
    unsigned surplus = left, used = 0, target = count - left;
    /* Every symbol looked up lies within the bits held (the fast path
     * decoded it from them), so no lookup reaches past `count`. */
    while ((used < target || failed) && used < count) {
        uint32_t entry = LookUp(tables.literals, buffer >> used);
        unsigned reach = CarefulReach(tables.literals, entry, buffer >> used);
        surplus = std::min(surplus, count - used - std::min(reach, count - used));
        used += EntryLength(entry);
        if (entry & ENTRY_LITERAL)
            continue;
        if (entry & ENTRY_SPECIAL)
            break; /* the end of block, or no code */
        used += EntryDrop(entry) - EntryLength(entry);
        if (used >= count)
            break;
        entry = LookUp(tables.distances, buffer >> used);
        reach = CarefulReach(tables.distances, entry, buffer >> used);
        surplus = std::min(surplus, count - used - std::min(reach, count - used));
        if (entry & ENTRY_SPECIAL)
            break; /* no code, or no distance codes */
        used += EntryDrop(entry);
    }
    return surplus;
}

void ReadLengthsFast(Bits &bits, const DecodeTable &table, HeaderLengths &header, unsigned total,
                     unsigned *previous) {
    const uint8_t *in = inputBuffer + inputPos, *end = inputBuffer + inputCount;
    uint64_t buffer = bits.buffer;
    unsigned count = bits.count, held = bits.count;
    unsigned mask = (1u << table.wideBits) - 1;
    /* Bits consumed since the start, and where the last symbol began: the
     * careful reader needs each symbol's root width held from its start,
     * then its repeat bits, so the last symbol reaches furthest. */
    unsigned used = 0, lastStart = 0, last = *previous;
    bool any = false;
    while (header.n < total) {
        if (count < 7 + 7) { /* a code and its repeat bits */
            if (end - in < FAST_INPUT_BYTES)
                break;
            buffer |= Load64(in) << count;
            in += (63 - count) >> 3;
            count |= 56;
        }
        uint32_t entry = table.root[buffer & mask];
        if (entry & ENTRY_SPECIAL)
            break; /* no code: the careful reader says so */
        unsigned symbol = EntryValue(entry), length = EntryLength(entry);
        unsigned extra = 0, repeat = 1, value = symbol;
        if (symbol >= 16) {
            extra = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
            repeat = (symbol == 18 ? 11 : 3) + (unsigned)((buffer >> length) & ((1u << extra) - 1));
            value = symbol == 16 ? last : 0;
        }
        if (header.n + repeat > total)
            break; /* past the last length: the careful reader says so */
        lastStart = used;
        any = true;
        buffer >>= length + extra;
        count -= length + extra;
        used += length + extra;
        AppendLengths(header, value, repeat);
        last = value;
    }
    unsigned reach = any ? std::max(lastStart + table.carefulBits, used) : 0;
    unsigned fetched = reach <= held ? held : held + ((reach - held + 7) & ~7u);
    bits.count = fetched - used;
    bits.buffer = bits.count == 0 ? 0 : buffer & (~(uint64_t)0 >> (64 - bits.count));
    inputPos = (uint16_t)(inputPos + (fetched - held) / 8);
    *previous = last;
}

/* The loop, compiled twice below: as the baseline processor allows, and
 * with variable shifts that leave the flags alone (BMI2), which shortens the
 * chain from one lookup to the next. */
__attribute__((always_inline)) static inline SymbolOutcome
DecodeFastLoop(Bits &bits, unsigned *fill, const BlockTables &tables) {
    uint64_t buffer = bits.buffer;
    unsigned count = bits.count;
    /* Where the input and the window stand and end is read again from the
     * decoder's state where it is needed (nothing here changes it), rather
     * than held through the loop. */
    const uint8_t *in = inputBuffer + inputPos;
    uint8_t *out = WindowOutput() + *fill;
    SymbolOutcome outcome = SYMBOL_LEAVE;

    const uint32_t *wide = tables.entries;

    /* Every step starts at least FAST_LITERAL_RUN bytes short of the
     * window's end: a step of literals then ends at the end at most, so the
     * symbol that fills the window is the last one decoded, and a stop at
     * its flush finds nothing fetched since. Only a match may run over the
     * end; what its copy writes past the output still lies in the block
     * (WINDOW_OVERRUN), and the caller flushes the full window. The careful
     * path decodes the window's last few bytes when a step leaves them. */
    static_assert(MAX_MATCH + FAST_COPY_SLACK <= WINDOW_OVERRUN, "room past the window");
    auto inEnd = [] { return inputBuffer + inputCount; };
    auto outEnd = [] { return WindowOutput() + WINDOW_SIZE - (FAST_LITERAL_RUN - 1); };
    auto room = [&] { return inEnd() - in >= FAST_INPUT_BYTES && out < outEnd(); };
    /* How many more steps surely have room: a step takes at most 7 input
     * bytes and gives at most MAX_MATCH bytes of output, so room is asked
     * again only once these have run out. */
    auto steps = [&] {
        unsigned byInput = (unsigned)(inEnd() - in - FAST_INPUT_BYTES) / 7;
        unsigned byOutput = (unsigned)(outEnd() - 1 - out) / MAX_MATCH;
        return (byInput < byOutput ? byInput : byOutput) + 1;
    };
    /* The bits of an entry's code, and of its extra bits, consumed. Only the
     * low byte of `count` is the count of bits held: subtracting the whole
     * entry leaves that byte right (it never goes below 0), and every use of
     * `count` takes that byte alone. */
    auto drop = [&](uint32_t entry) {
        buffer >>= EntryDrop(entry);
        count -= entry;
    };
    /* Bits above `count` are the next bytes' own bits, so or-ing them in
     * again changes nothing. At least 56 bits are held after, and all 64
     * bits of the buffer are the stream's. */
    auto refill = [&] {
        buffer |= Load64(in) << (count & 63);
        in += 7 - ((count >> 3) & 7);
        count |= 56;
        /* The bits at this refill, for CarefulSurplus, kept where they
         * need no register of their own. */
        bits.buffer = buffer;
        bits.count = count;
    };

    if (room()) {
        unsigned budget = steps();
        refill();
        /* The entry of the next code, looked up ahead. Since the refill
         * made all 64 bits the stream's, the 16 or more left after one step
         * (at most 48 bits) are the next bits whether or not they are
         * counted in yet: the lookup is the next code's. */
        uint32_t entry = wide[buffer & LITERAL_MASK];
        for (;;) {
            if (entry & ENTRY_LITERAL) {
                /* Up to FAST_LITERAL_RUN literals from one refill. */
#pragma GCC unroll 4
                for (int i = 0; i < FAST_LITERAL_RUN; i++) {
                    *out++ = (uint8_t)(entry >> 16);
                    drop(entry);
                    entry = wide[buffer & LITERAL_MASK];
                    if (!(entry & ENTRY_LITERAL))
                        break;
                }
            } else {
                /* A length comes through one test, the rest after it. */
                if (entry & ENTRY_SPECIAL) {
                    if (IsLink(entry)) /* longer than the root */
                        entry = LongCode(wide, entry, LITERAL_WIDE_BITS, buffer);
                    if (entry & ENTRY_SPECIAL) {
                        if (EntryValue(entry) != SPECIAL_END) {
                            outcome = SYMBOL_BAD; /* no such code */
                            break;
                        }
                        drop(entry);
                        outcome = SYMBOL_END;
                        break;
                    }
                }
                if (entry & ENTRY_LITERAL) { /* a literal code longer than the root */
                    *out++ = (uint8_t)(entry >> 16);
                    drop(entry);
                    entry = wide[buffer & LITERAL_MASK];
                } else {
                    unsigned length = EntryNumber(entry, buffer);
                    drop(entry);

                    entry = wide[WIDE_DISTANCES + (buffer & DISTANCE_MASK)];
                    if (entry & ENTRY_SPECIAL) {
                        if (IsLink(entry))
                            entry =
                                LongCode(wide + WIDE_DISTANCES, entry, DISTANCE_WIDE_BITS, buffer);
                        if (entry & ENTRY_SPECIAL) {
                            outcome = SYMBOL_BAD; /* no such code, or no distance codes */
                            break;
                        }
                    }
                    unsigned distance = EntryNumber(entry, buffer);
                    drop(entry);
                    /* The next entry before the copy, whose stores it would
                     * otherwise wait behind. */
                    entry = wide[buffer & LITERAL_MASK];
                    /* The next step's room and refill before the copy, so
                     * that they overlap it. */
                    uint8_t *to = out;
                    out += length;
                    bool more = --budget != 0 || room();
                    if (more) {
                        if (budget == 0)
                            budget = steps();
                        refill();
                    }
                    if (distance > (size_t)(to - windowFloor)) [[unlikely]]
                        CopyAcrossStart(to, distance, length);
                    else
                        CopyAhead(to, distance, length);
                    if (!more)
                        break;
                    continue;
                }
            }
            if (--budget == 0) {
                if (!room())
                    break;
                budget = steps();
            }
            refill();
        }
    }

    /* Give back the whole bytes that the careful path would not have
     * fetched yet (never more than were taken here). */
    count &= 0xFF;
    unsigned taken = (unsigned)(in - (inputBuffer + inputPos));
    unsigned giveBack = 0;
    if (taken > 0)
        giveBack =
            CarefulSurplus(bits.buffer, bits.count & 0xFF, count, outcome == SYMBOL_BAD, tables) /
            8;
    if (giveBack > taken)
        giveBack = taken;
    count -= giveBack * 8;
    bits.buffer = count == 0 ? 0 : buffer & (~(uint64_t)0 >> (64 - count));
    bits.count = count;
    inputPos = (uint16_t)(in - giveBack - inputBuffer);
    *fill = (unsigned)(out - WindowOutput());
    return outcome;
}

#if defined(__x86_64__)
__attribute__((target("bmi2"))) static SymbolOutcome DecodeFastBmi2(Bits &bits, unsigned *fill,
                                                                    const BlockTables &tables) {
    return DecodeFastLoop(bits, fill, tables);
}
#endif

#if defined(__x86_64__)
static int hasBmi2 = -1; /* a plain flag, as for the CRC's choice */

/* Asked of the processor itself (leaf 7, EBX): the compiler's own check
 * links the runtime's whole table of processor models into the launcher. */
static bool ProcessorHasBmi2() {
    unsigned eax, ebx, ecx, edx;
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_BMI2);
}
#endif

/* Not inlined into its caller either, so that the bits of the last refill
 * stay in `bits` there too (kept in memory, not in registers). */
__attribute__((noinline)) static SymbolOutcome DecodeFastBaseline(Bits &bits, unsigned *fill,
                                                                  const BlockTables &tables) {
    return DecodeFastLoop(bits, fill, tables);
}

SymbolOutcome DecodeFast(Bits &bits, unsigned *fill, const BlockTables &tables) {
#if defined(__x86_64__)
    if (hasBmi2 < 0)
        hasBmi2 = ProcessorHasBmi2();
    if (hasBmi2)
        return DecodeFastBmi2(bits, fill, tables);
#endif
    return DecodeFastBaseline(bits, fill, tables);
}
