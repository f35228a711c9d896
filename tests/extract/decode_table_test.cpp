// The table builder: results, widths, what the patterns decode to and how far
// the careful path reaches for each code.
#include <numeric>

#include "extract_fixture.h"

namespace {

// A Huffman code starts with its most significant bit, while the tables are indexed with the first
// bit in bit 0, so codes are mirrored before a lookup: 110 (6) of length 3 becomes 011 (3).
uint32_t Reverse(uint32_t code, unsigned length) {
    uint32_t out = 0;
    for (unsigned i = 0; i < length; i++)
        out |= ((code >> i) & 1) << (length - 1 - i);
    return out;
}

// A table over its own room: a root of `wideBits` and `subRoom` entries.
struct OwnTable {
    std::vector<uint32_t> entries;
    DecodeTable table;
    OwnTable(unsigned wideBits, unsigned subRoom) : entries((1u << wideBits) + subRoom) {
        table.root = entries.data();
        table.wideBits = wideBits;
        table.subRoom = subRoom;
    }
};

// The entries of `count` symbols, all literals below 256 and then the end of
// block, or with the bases and extra bits given.
std::vector<uint32_t> Symbols(unsigned count, unsigned simpleCount = ~0u,
                              const uint16_t *bases = nullptr, const uint16_t *extra = nullptr) {
    std::vector<uint32_t> entries(count);
    SymbolEntries(entries.data(), count, simpleCount < count ? simpleCount : count, bases, extra);
    return entries;
}

// The stream-order pattern of each symbol's canonical code (RFC 1951
// 3.2.2), bit-reversed so that it is a table index.
std::vector<uint32_t> CanonicalPatterns(const std::vector<uint16_t> &lengths) {
    unsigned counts[16] = {0}, next[16] = {0};
    for (uint16_t length : lengths)
        counts[length]++;
    counts[0] = 0;
    for (unsigned k = 1, code = 0; k <= 15; k++) {
        code = (code + counts[k - 1]) << 1;
        next[k] = code;
    }
    std::vector<uint32_t> patterns;
    for (uint16_t k : lengths)
        patterns.push_back(k == 0 ? 0 : Reverse(next[k]++, k));
    return patterns;
}

struct TableCase {
    const char *what;
    std::vector<uint16_t> lengths;
    unsigned requested;
    uint16_t result;
    unsigned width;                // the careful root's
    unsigned invalidPatterns;      // patterns of the longest length that decode as no code
    std::vector<unsigned> reaches; // per symbol with a code, when given
};

class DecodeTableTest : public ExtractTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(DecodeTableTest, ResultWidthCodesAndReach) {
    const TableCase &c = GetParam();
    OwnTable own(4, 1u << 12); // a narrow root, so that long codes take sub-tables
    unsigned count = (unsigned)c.lengths.size();
    uint16_t r =
        BuildDecodeTable(c.lengths.data(), count, Symbols(count).data(), c.requested, &own.table);
    ASSERT_EQ(r, c.result);
    if (r == INFLATE_BADINPUT || (r == INFLATE_INCOMPLETE && c.invalidPatterns == 0))
        return; // nothing to decode with
    const DecodeTable &table = own.table;
    EXPECT_EQ(table.carefulBits, c.width);
    unsigned longest = *std::max_element(c.lengths.begin(), c.lengths.end());
    EXPECT_EQ(table.longest, longest);
    std::vector<uint32_t> patterns = CanonicalPatterns(c.lengths);
    for (unsigned s = 0, coded = 0; s < c.lengths.size(); s++) {
        if (c.lengths[s] == 0)
            continue;
        uint32_t entry = LookUp(table, patterns[s]);
        EXPECT_TRUE(entry & ENTRY_LITERAL) << "symbol " << s;
        EXPECT_EQ(EntryValue(entry), s);
        EXPECT_EQ(EntryLength(entry), c.lengths[s]) << "symbol " << s;
        if (!c.reaches.empty()) {
            EXPECT_EQ(CarefulReach(table, entry, patterns[s]), c.reaches[coded++])
                << "symbol " << s;
        }
    }
    unsigned invalid = 0;
    for (uint32_t pattern = 0; pattern < (1u << longest); pattern++) {
        uint32_t entry = LookUp(table, pattern);
        if ((entry & ENTRY_SPECIAL) && EntryValue(entry) == SPECIAL_INVALID) {
            invalid++;
            EXPECT_EQ(EntryLength(entry), longest) << "a filler is of the longest length";
        }
    }
    EXPECT_EQ(invalid, c.invalidPatterns);
}

// Patterns are counted at the longest length. Reaches: the careful path's
// root width for the codes it holds; below it, the width of the sub-table
// that the codes under its prefix fill, added to the root's (a level per
// root width).
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTableTest,
    ::testing::Values(
        TableCase{"one 1-bit code: complete enough", {0, 1, 0, 0}, 6, INFLATE_OK, 1, 1, {1}},
        TableCase{"two 1-bit codes: complete", {1, 1}, 6, INFLATE_OK, 1, 0, {1, 1}},
        TableCase{"three 1-bit codes: over-subscribed", {1, 1, 1}, 6, INFLATE_BADINPUT, 1, 0, {}},
        TableCase{
            "lengths 1, 2, 0: one 2-bit pattern free", {1, 2, 0}, 7, INFLATE_INCOMPLETE, 2, 1, {}},
        TableCase{"incomplete past the root: not built",
                  {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                  5,
                  INFLATE_INCOMPLETE,
                  5,
                  0,
                  {}},
        TableCase{"request below the shortest is raised",
                  {3, 3, 3, 3, 3, 3, 3, 3},
                  1,
                  INFLATE_OK,
                  3,
                  0,
                  {3, 3, 3, 3, 3, 3, 3, 3}},
        TableCase{"request above the longest is lowered",
                  {2, 2, 2, 2},
                  9,
                  INFLATE_OK,
                  2,
                  0,
                  {2, 2, 2, 2}},
        TableCase{"two levels below the careful root",
                  {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15},
                  5,
                  INFLATE_OK,
                  5,
                  0,
                  {5, 5, 5, 5, 5, 10, 10, 10, 10, 10, 15, 15, 15, 15, 15, 15}},
        TableCase{"a careful sub-table as wide as its own codes, not the longest",
                  {1, 2, 3, 5, 5, 6, 6, 8, 8, 8, 8, 8, 8, 8, 8},
                  5,
                  INFLATE_OK,
                  5,
                  0,
                  {5, 5, 5, 5, 5, 6, 6, 8, 8, 8, 8, 8, 8, 8, 8}},
        TableCase{
            "over-subscribed at the longest length", {1, 2, 2, 2}, 7, INFLATE_BADINPUT, 2, 0, {}},
        TableCase{"a length above 15",
                  {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16},
                  9,
                  INFLATE_BADINPUT,
                  9,
                  0,
                  {}}),
    [](const ::testing::TestParamInfo<TableCase> &param) {
        std::string name = param.param.what;
        for (char &ch : name)
            if (!isalnum((unsigned char)ch))
                ch = '_';
        return name;
    });

TEST_F(ExtractTest, CodeWithNoCodesDecodesNothingAndFetchesNothing) {
    OwnTable own(8, 512);
    uint16_t lengths[3] = {0, 0, 0};
    ASSERT_EQ(BuildDecodeTable(lengths, 3, Symbols(3).data(), 6, &own.table), INFLATE_OK);
    EXPECT_EQ(own.table.longest, 0u);
    for (uint32_t pattern = 0; pattern < 256; pattern++) {
        uint32_t entry = LookUp(own.table, pattern);
        EXPECT_EQ(entry, ENTRY_SPECIAL | SPECIAL_INVALID << 16);
        EXPECT_EQ(CarefulReach(own.table, entry, pattern), 0u);
    }
}

TEST_F(ExtractTest, FixedLiteralCodeSymbolsAndReach) {
    static const uint16_t bases[31] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
    uint16_t extra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2, 2,
                          3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
    std::vector<uint16_t> lengths(288);
    for (unsigned s = 0; s < 288; s++)
        lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    OwnTable own(LITERAL_WIDE_BITS, LITERAL_SUB_ROOM);
    ASSERT_EQ(BuildDecodeTable(lengths.data(), 288, Symbols(288, 257, bases, extra).data(), 7,
                               &own.table),
              INFLATE_OK);
    EXPECT_EQ(own.table.carefulBits, 7u);
    // Under the careful 7-bit root: the 7-bit codes in it, 2-entry sub-tables
    // for the 8-bit codes, 4-entry ones for the 9-bit codes.
    std::vector<uint32_t> patterns = CanonicalPatterns(lengths);
    for (unsigned s = 0; s < 288; s++) {
        uint32_t entry = LookUp(own.table, patterns[s]);
        EXPECT_EQ(EntryLength(entry), lengths[s]) << "symbol " << s;
        EXPECT_EQ(CarefulReach(own.table, entry, patterns[s]), lengths[s]) << "symbol " << s;
    }
    uint32_t a = LookUp(own.table, Reverse(0x30 + 'A', 8));
    EXPECT_TRUE(a & ENTRY_LITERAL);
    EXPECT_EQ(EntryValue(a), (unsigned)'A');
    uint32_t end = LookUp(own.table, Reverse(0, 7));
    EXPECT_EQ(end & ENTRY_SPECIAL, ENTRY_SPECIAL);
    EXPECT_EQ(EntryValue(end), SPECIAL_END);
    uint32_t len258 = LookUp(own.table, Reverse(0xC0 + 5, 8));
    EXPECT_EQ(EntryValue(len258), 258u);
    EXPECT_EQ(len258 & 0xFF, 8u) << "no extra bits";
    uint32_t len11 = LookUp(own.table, Reverse(265 - 256, 7));
    EXPECT_EQ(EntryValue(len11), 11u);
    EXPECT_EQ(len11 & 0xFF, 7u + 1) << "the code and one extra bit";
    for (unsigned symbol : {286u, 287u}) {
        uint32_t entry = LookUp(own.table, Reverse(0xC0 + symbol - 280, 8));
        EXPECT_EQ(EntryValue(entry), SPECIAL_INVALID) << "symbol " << symbol;
    }
}

TEST_F(ExtractTest, FixedDistanceCodeIsIncompleteWithTwoInvalidPatterns) {
    uint16_t lengths[30];
    std::fill(std::begin(lengths), std::end(lengths), 5);
    uint16_t bases[30], extra[30];
    std::iota(std::begin(bases), std::end(bases), 1);
    std::fill(std::begin(extra), std::end(extra), 0);
    OwnTable own(DISTANCE_WIDE_BITS, DISTANCE_SUB_ROOM);
    ASSERT_EQ(BuildDecodeTable(lengths, 30, Symbols(30, 0, bases, extra).data(), 5, &own.table),
              INFLATE_INCOMPLETE);
    EXPECT_EQ(EntryValue(LookUp(own.table, Reverse(29, 5))), 30u);
    for (unsigned pattern : {30u, 31u}) {
        uint32_t entry = LookUp(own.table, Reverse(pattern, 5));
        EXPECT_EQ(entry & ENTRY_SPECIAL, ENTRY_SPECIAL);
        EXPECT_EQ(EntryValue(entry), SPECIAL_INVALID);
        EXPECT_EQ(CarefulReach(own.table, entry, Reverse(pattern, 5)), 5u);
    }
}

TEST_F(ExtractTest, SubTablesThatDoNotFitAreRefused) {
    std::vector<uint16_t> lengths = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15};
    // 2 + 2 + 4 + 8 + 16 entries of sub-tables below a 10-bit root... of
    // which the first four fit in 16.
    OwnTable own(10, 16);
    EXPECT_EQ(BuildDecodeTable(lengths.data(), 16, Symbols(16).data(), 9, &own.table),
              INFLATE_NOMEMORY);
    OwnTable enough(10, 32);
    EXPECT_EQ(BuildDecodeTable(lengths.data(), 16, Symbols(16).data(), 9, &enough.table),
              INFLATE_OK);
}

// The bound that a block's sub-table rooms rest on, near its worst: as many
// chains of codes k bits below the root (the most sub-table entries per
// code) as the code's symbols allow, a few short codes completing it.
TEST_F(ExtractTest, CompleteCodesOfTheMostSubTableEntriesFitTheBlockRooms) {
    BlockTables tables;
    PlaceBlockTables(&tables);
    // 56 chains 12, 13, 14, 15, 15 (16 entries for 5 codes each) and 1, 2,
    // 3, 4, 5, 8 for the rest of the code: 286 codes, 896 entries.
    std::vector<uint16_t> literals = {1, 2, 3, 4, 5, 8};
    for (unsigned chain = 0; chain < 56; chain++)
        literals.insert(literals.end(), {12, 13, 14, 15, 15});
    EXPECT_EQ(BuildDecodeTable(literals.data(), (unsigned)literals.size(),
                               Symbols((unsigned)literals.size()).data(), 9, &tables.literals),
              INFLATE_OK);
    // Two chains 9 .. 15, 15 (128 entries for 8 codes each) and 1 .. 7.
    std::vector<uint16_t> distances = {1, 2, 3, 4, 5, 6, 7};
    for (unsigned chain = 0; chain < 2; chain++)
        distances.insert(distances.end(), {9, 10, 11, 12, 13, 14, 15, 15});
    std::vector<uint16_t> bases(distances.size(), 1), extra(distances.size(), 0);
    EXPECT_EQ(
        BuildDecodeTable(distances.data(), (unsigned)distances.size(),
                         Symbols((unsigned)distances.size(), 0, bases.data(), extra.data()).data(),
                         6, &tables.distances),
        INFLATE_OK);
}

} // namespace
