// The table builder: results, root widths and what the patterns decode to.
#include <numeric>

#include "extract_fixture.h"

namespace {

// The entry that a code of `bits` (stream order, first bit in bit 0) reaches,
// walking the tables as the decoder does; also the bits it accounts for.
const DecodeEntry *Lookup(const DecodeEntry *root, unsigned rootBits, uint32_t bits,
                          unsigned *used) {
    // The first bit read sits in bit 0, so the low rootBits bits are the root index.
    const DecodeEntry *entry = &root[bits & ((1u << rootBits) - 1)];
    *used = 0;
    // Ops above OP_LITERAL, apart from OP_INVALID, are links, and their distance from OP_LITERAL
    // is the index width of the next table. A link's own bits are added first because the next
    // index starts just past them.
    while (entry->op > OP_LITERAL && entry->op != OP_INVALID) {
        *used += entry->bits;
        unsigned width = entry->op - OP_LITERAL;
        entry = &entry->next[(bits >> *used) & ((1u << width) - 1)];
    }
    *used += entry->bits;
    return entry;
}

// A Huffman code starts with its most significant bit, while the tables are indexed with the first
// bit in bit 0, so codes are mirrored before a lookup: 110 (6) of length 3 becomes 011 (3).
uint32_t Reverse(uint32_t code, unsigned length) {
    uint32_t out = 0;
    for (unsigned i = 0; i < length; i++)
        out |= ((code >> i) & 1) << (length - 1 - i);
    return out;
}

// One row: `lengths` and `requested` go in, `result` and `width` are expected back. `what` also
// becomes the test name, so it must stay unique once its punctuation is replaced.
struct TableCase {
    const char *what;
    std::vector<uint16_t> lengths;
    unsigned requested;
    uint16_t result;
    unsigned width;
    unsigned invalidPatterns; // patterns of the longest length that decode as OP_INVALID
};

class DecodeTableTest : public ExtractTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(DecodeTableTest, ResultWidthAndCodes) {
    const TableCase &c = GetParam();
    std::vector<DecodeEntry> entries(DECODE_TABLE_SPACE);
    DecodeSpace space = {entries.data(), (unsigned)entries.size(), 0};
    // A marker that is neither null nor a real table, so that a pointer left alone can be told
    // from one set to null.
    DecodeEntry *table = reinterpret_cast<DecodeEntry *>(1);
    unsigned width = c.requested;
    // The third argument equals the symbol count, so no symbol needs a base or extra-bits entry
    // and both arrays can be null.
    uint16_t r =
        BuildDecodeTable(c.lengths.data(), (unsigned)c.lengths.size(), (unsigned)c.lengths.size(),
                         nullptr, nullptr, &space, &table, &width);
    EXPECT_EQ(r, c.result);
    // The width is checked before the result is looked at, because it is adjusted even for a
    // rejected code: {1, 1, 1} with a request of 6 gives 1.
    EXPECT_EQ(width, c.width);
    if (r == INFLATE_BADINPUT) {
        EXPECT_EQ(table, reinterpret_cast<DecodeEntry *>(1)) << "table untouched";
        EXPECT_EQ(space.used, 0u) << "nothing taken";
        return;
    }
    unsigned longest = *std::max_element(c.lengths.begin(), c.lengths.end());
    if (longest == 0) {
        EXPECT_EQ(table, nullptr);
        EXPECT_EQ(space.used, 0u) << "nothing taken";
        return;
    }
    EXPECT_EQ(table, entries.data()) << "the root first";
    // Canonical codes (RFC 1951 3.2.2), each must reach its own symbol.
    unsigned counts[17] = {0}, next[17] = {0};
    for (uint16_t length : c.lengths)
        counts[length]++;
    // Symbols of length 0 have no code; counting them would shift every first code.
    counts[0] = 0;
    // First code of each length. For {1, 2, 0}, next[1] is 0 and next[2] is (0 + 1) << 1 = 2, so
    // the codes are 0 and 10, and 11 stays free.
    for (unsigned k = 1, code = 0; k <= 16; k++) {
        code = (code + counts[k - 1]) << 1;
        next[k] = code;
    }
    for (unsigned s = 0; s < c.lengths.size(); s++) {
        unsigned k = c.lengths[s];
        if (k == 0)
            continue;
        unsigned used;
        // The increment hands out consecutive codes in symbol order within a length. `used` must
        // equal the code's length even when the walk passes through sub-tables.
        const DecodeEntry *e = Lookup(table, width, Reverse(next[k]++, k), &used);
        EXPECT_EQ(e->op, s < 256 ? OP_LITERAL : OP_ENDOFBLOCK) << "symbol " << s;
        EXPECT_EQ(e->value, s);
        EXPECT_EQ(used, k) << "symbol " << s;
    }
    // The loop above tries each code with zero bits after it; this one tries every pattern of the
    // longest length, so wrongly filled or unfilled entries change the count.
    unsigned invalid = 0;
    for (uint32_t pattern = 0; pattern < (1u << longest); pattern++) {
        unsigned used;
        if (Lookup(table, width, pattern, &used)->op == OP_INVALID)
            invalid++;
    }
    EXPECT_EQ(invalid, c.invalidPatterns);
}

// Patterns are counted at the longest length.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTableTest,
    ::testing::Values(
        TableCase{"all lengths 0: no table", {0, 0, 0}, 7, INFLATE_OK, 0, 0},
        TableCase{"one 1-bit code: complete enough", {0, 1, 0, 0}, 6, INFLATE_OK, 1, 1},
        TableCase{"two 1-bit codes: complete", {1, 1}, 6, INFLATE_OK, 1, 0},
        TableCase{"three 1-bit codes: over-subscribed", {1, 1, 1}, 6, INFLATE_BADINPUT, 1, 0},
        TableCase{
            "lengths 1, 2, 0: one 2-bit pattern free", {1, 2, 0}, 7, INFLATE_INCOMPLETE, 2, 1},
        TableCase{
            "request below the shortest is raised", {3, 3, 3, 3, 3, 3, 3, 3}, 1, INFLATE_OK, 3, 0},
        TableCase{"request above the longest is lowered", {2, 2, 2, 2}, 9, INFLATE_OK, 2, 0},
        TableCase{"codes longer than the root use sub-tables",
                  {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15},
                  4,
                  INFLATE_OK,
                  4,
                  0},
        TableCase{"incomplete with sub-tables",
                  {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                  5,
                  INFLATE_INCOMPLETE,
                  5,
                  1},
        TableCase{"over-subscribed at the longest length", {1, 2, 2, 2}, 7, INFLATE_BADINPUT, 2, 0},
        TableCase{"16-bit codes",
                  {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16},
                  9,
                  INFLATE_OK,
                  9,
                  0}),
    [](const ::testing::TestParamInfo<TableCase> &param) {
        // Test names may hold only letters, digits and underscores: "16-bit codes" becomes
        // "16_bit_codes".
        std::string name = param.param.what;
        for (char &ch : name)
            if (!isalnum((unsigned char)ch))
                ch = '_';
        return name;
    });

TEST_F(ExtractTest, FixedLiteralCodeShapeAndSymbols) {
    static const uint16_t bases[31] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
    // Indexes 29 and 30 stand for symbols 286 and 287, which have codes but no length; their 99
    // must come out as OP_INVALID.
    uint16_t extra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2, 2,
                          3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
    uint16_t lengths[288];
    // The code is complete: in 9-bit patterns, 152 codes of 8 bits take 304, 112 of 9 bits take
    // 112 and 24 of 7 bits take 96, 512 in all.
    for (unsigned s = 0; s < 288; s++)
        lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    DecodeEntry entries[512];
    DecodeSpace space = {entries, 512, 0};
    DecodeEntry *table;
    unsigned width = 7;
    // Symbols below 257 stand for themselves; later ones index the arrays from 0, so symbol 285
    // uses index 28.
    ASSERT_EQ(BuildDecodeTable(lengths, 288, 257, bases, extra, &space, &table, &width),
              INFLATE_OK);
    EXPECT_EQ(width, 7u);
    unsigned direct = 0, links2 = 0, links4 = 0;
    for (unsigned i = 0; i < 128; i++) {
        if (table[i].op == OP_LINK_MIN)
            links2++;
        else if (table[i].op == OP_LINK_MIN + 1)
            links4++;
        else
            direct++;
    }
    // Each 7-bit code fills one root entry. The 152 8-bit codes share 7-bit prefixes in pairs,
    // giving 76 links, and the 112 9-bit codes in fours, giving 28; 24 + 76 + 28 = 128.
    EXPECT_EQ(direct, 24u);
    EXPECT_EQ(links2, 76u);
    EXPECT_EQ(links4, 28u);
    EXPECT_EQ(space.used, 128u + 76u * 2 + 28u * 4) << "the root and its sub-tables";

    unsigned used;
    EXPECT_EQ(Lookup(table, 7, Reverse(0x30 + 'A', 8), &used)->op, OP_LITERAL);
    EXPECT_EQ(Lookup(table, 7, Reverse(0x30 + 'A', 8), &used)->value, 'A');
    EXPECT_EQ(Lookup(table, 7, Reverse(0, 7), &used)->op, OP_ENDOFBLOCK);
    // 0xC0 is the code of symbol 280, so adding 5 reaches symbol 285, whose array entries are base
    // 258 and 0 extra bits.
    const DecodeEntry *len258 = Lookup(table, 7, Reverse(0xC0 + 5, 8), &used);
    EXPECT_EQ(len258->op, 0);
    EXPECT_EQ(len258->value, 258);
    EXPECT_EQ(Lookup(table, 7, Reverse(0xC0 + 6, 8), &used)->op, OP_INVALID) << "symbol 286";
    EXPECT_EQ(Lookup(table, 7, Reverse(0xC0 + 7, 8), &used)->op, OP_INVALID) << "symbol 287";
}

TEST_F(ExtractTest, FixedDistanceCodeIsIncompleteWithTwoInvalidPatterns) {
    uint16_t lengths[30];
    std::fill(std::begin(lengths), std::end(lengths), 5);
    uint16_t bases[30], extra[30];
    // Symbol s gets base s + 1, so a decoded value tells which symbol was reached.
    std::iota(std::begin(bases), std::end(bases), 1);
    std::fill(std::begin(extra), std::end(extra), 0);
    DecodeEntry entries[32];
    DecodeSpace space = {entries, 32, 0};
    DecodeEntry *table;
    unsigned width = 5;
    // With 0 as the third argument, every symbol takes its value from the arrays. The 30 codes
    // leave 2 of 32 patterns free, yet a usable table is still built.
    ASSERT_EQ(BuildDecodeTable(lengths, 30, 0, bases, extra, &space, &table, &width),
              INFLATE_INCOMPLETE);
    EXPECT_EQ(space.used, 32u) << "one table";
    // The root is as wide as the codes, so it can be indexed directly without following links.
    EXPECT_EQ(table[Reverse(29, 5)].value, 30);
    EXPECT_EQ(table[Reverse(30, 5)].op, OP_INVALID);
    EXPECT_EQ(table[Reverse(31, 5)].op, OP_INVALID);
}

TEST_F(ExtractTest, TablesThatDoNotFitTakeNothing) {
    uint16_t lengths[288];
    for (unsigned s = 0; s < 288; s++)
        lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    // Room for none, for the root alone, and for all but the last sub-table;
    // what is taken before the build stays.
    for (unsigned room : {0u, 127u, 128u, 200u, 391u}) {
        DecodeEntry entries[400];
        // Five entries count as taken already, so `room` is what is left. The full build needs 128
        // + 152 + 112 = 392 entries, and 391 is one short.
        DecodeSpace space = {entries, room + 5, 5};
        DecodeEntry *table = nullptr;
        unsigned width = 7;
        EXPECT_EQ(BuildDecodeTable(lengths, 288, 288, nullptr, nullptr, &space, &table, &width),
                  INFLATE_NOMEMORY)
            << "room " << room;
        // A build that runs out after taking the root and some sub-tables must give them back.
        EXPECT_EQ(space.used, 5u) << "room " << room;
    }
}

// The bound that the extractor's table space rests on, at its worst: an
// incomplete code whose fillers take every 15-bit pattern, at the root
// widths the decoder asks for.
TEST_F(ExtractTest, LargestTablesFitTheirSpace) {
    for (unsigned requested : {5u, 6u, 7u, 9u, 12u, 14u}) {
        for (unsigned shortest : {1u, 6u, 10u, 14u}) {
            std::vector<uint16_t> lengths = {(uint16_t)shortest, 15};
            std::vector<DecodeEntry> entries(DECODE_TABLE_SPACE);
            DecodeSpace space = {entries.data(), (unsigned)entries.size(), 0};
            DecodeEntry *table;
            // A request below the shortest length is raised to it, so 5 with lengths 14 and 15
            // builds a 14-bit root.
            unsigned width = requested;
            // INFLATE_INCOMPLETE, not INFLATE_NOMEMORY, is the proof that the tables fitted.
            EXPECT_EQ(
                BuildDecodeTable(lengths.data(), 2, 2, nullptr, nullptr, &space, &table, &width),
                INFLATE_INCOMPLETE)
                << "root " << requested << ", lengths " << shortest << " and 15";
        }
    }
}

} // namespace
