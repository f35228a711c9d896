// Hand-built streams for the corners of the format and of the extractor's
// contract: block kinds, window wrap, distances, bad codes, the framings,
// abort and write failures, sticky status, truncation and the sink bound.
#include <zlib.h>

#include <unistd.h>

#include <cstdio>

#include "bit_writer.h"
#include "dynamic_block.h"
#include "extract_fixture.h"

namespace {

// The i / 251 term keeps the pattern from repeating every 256 bytes: index 251 gives 1757 + 1,
// which is 222 as a byte. Bytes 256 or 32768 apart differ, so a copy from a wrong window index
// shows up in the output.
Bytes Counting(size_t size) {
    Bytes out(size);
    for (size_t i = 0; i < size; i++)
        out[i] = (uint8_t)(i * 7 + i / 251);
    return out;
}

// One fixed-block match: length symbol + extra, distance symbol + extra.
void FixedMatch(BitWriter &w, unsigned length, unsigned distance) {
    // Smallest length of each symbol from 257 to 285, with the count of extra bits in lextra at
    // the same index. Length 258 has its own last entry without extra bits, although symbol 284
    // with five bits set would reach it too.
    static const unsigned lbase[] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                     15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                     67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const unsigned lextra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static const unsigned dbase[] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                     33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                     1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static const unsigned dextra[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    // Searches down from the last entry for the largest base that is not above the length. Length
    // 20 stops at index 12, base 19: symbol 269 and the value 1 in two extra bits. The length must
    // be at least 3, or the unsigned index would run below 0.
    unsigned l = 28;
    while (lbase[l] > length)
        l--;
    w.FixedSymbol(257 + l).Bits(length - lbase[l], lextra[l]);
    // The same search for distances, which must be at least 1. Distance 10 stops at index 6, base
    // 9, and sends 1 in two extra bits; distance 32768 is 24577 plus 8191, all thirteen extra bits
    // set.
    unsigned d = 29;
    while (dbase[d] > distance)
        d--;
    w.FixedDistance(d).Bits(distance - dbase[d], dextra[d]);
}

// The bytes that a match appends, by the format's definition.
void Match(Bytes &out, unsigned length, unsigned distance, const Bytes &before = {}) {
    // Goes byte by byte because a match may be longer than its distance and then reads bytes it
    // has just appended; distance 1 repeats the last byte.
    for (unsigned i = 0; i < length; i++) {
        // Signed, since a distance may reach back past the start of out. The value -1 then stands
        // for the last byte of before, and what lies earlier than before reads as zero, like a
        // fresh window.
        long from = (long)out.size() - (long)distance;
        out.push_back(from >= 0                          ? out[(size_t)from]
                      : (size_t)(-from) <= before.size() ? before[before.size() + from]
                                                         : 0);
    }
}

// ---- Streams that decode ---------------------------------------------------

struct GoodCase {
    const char *what;
    // Deflate data without any framing; the tests wrap it in both framings and supply the
    // checksum.
    Bytes packed;
    Bytes expected;
};

// Builds each stream next to the output it must give. The expected bytes come from Match or from
// literal lists, not from the extractor, so the two sides stay independent.
std::vector<GoodCase> GoodCases() {
    std::vector<GoodCase> cases;
    {
        BitWriter w;
        // The smallest case: three header bits and the seven-bit end-of-block code, with no output
        // to flush.
        w.Header(true, 1).FixedSymbol(256);
        cases.push_back({"fixed block of only end-of-block", w.Finish(), {}});
    }
    {
        BitWriter w;
        // A stored block with LEN 0 must produce nothing and still let the decoder go on to the
        // next block header.
        w.Header(false, 0).Stored({}).Header(true, 0).Stored({'a', 'b'});
        cases.push_back({"stored LEN 0, then two bytes", w.Finish(), {'a', 'b'}});
    }
    {
        Bytes head = {'x', 'y', 'z'};
        // 65535 is the largest LEN that 16 bits hold. The three literals put the window index at
        // 3, so the window fills after 32765 and again after 65533 bytes of the block, with two
        // bytes left over.
        Bytes big = Counting(65535);
        BitWriter w;
        w.Header(false, 1);
        for (uint8_t b : head)
            w.FixedSymbol(b);
        w.FixedSymbol(256).Header(true, 0).Stored(big);
        Bytes expected = head;
        expected.insert(expected.end(), big.begin(), big.end());
        cases.push_back(
            {"65535-byte stored block crossing the window end twice", w.Finish(), expected});
    }
    {
        // Leaves eight free bytes in the window. The first match fills them and puts twelve more
        // at index 0 to 11. The second then reads from 32755, passes the end after 13 bytes, and
        // overlaps its own output because 30 is more than 25.
        Bytes start = Counting(32760);
        BitWriter w;
        w.Header(false, 0).Stored(start).Header(true, 1);
        FixedMatch(w, 20, 10); // output crosses the window's end
        FixedMatch(w, 30, 25); // source crosses the window's end
        w.FixedSymbol(256);
        Bytes expected = start;
        Match(expected, 20, 10);
        Match(expected, 30, 25);
        cases.push_back({"matches across the window's end", w.Finish(), expected});
    }
    {
        // 40000 bytes put the window index at 7232 in its second round. A distance of 32768 is the
        // whole window, so source and destination index are equal and each byte is read from the
        // slot it is about to be written to.
        Bytes start = Counting(40000);
        BitWriter w;
        w.Header(false, 0).Stored(start).Header(true, 1);
        FixedMatch(w, 258, 32768);
        FixedMatch(w, 100, 32768);
        w.FixedSymbol(256);
        Bytes expected = start;
        Match(expected, 258, 32768);
        Match(expected, 100, 32768);
        cases.push_back({"distance 32768", w.Finish(), expected});
    }
    {
        BitWriter w;
        w.Header(true, 1).FixedSymbol('q');
        // Leaves 259 bytes of 'q'. The next match then reads from output index 248 and, being
        // longer than its distance, runs on into the bytes it writes.
        FixedMatch(w, 258, 1);
        FixedMatch(w, 15, 11); // ten bytes before the first output
        w.FixedSymbol(256);
        Bytes expected = {'q'};
        Match(expected, 258, 1);
        Match(expected, 15, 11);
        cases.push_back(
            {"distance 1 length 258, distance within the output", w.Finish(), expected});
    }
    {
        BitWriter w;
        w.Header(true, 1).FixedSymbol('a');
        FixedMatch(w, 12, 11); // reaches ten bytes before the first byte
        w.FixedSymbol(256);
        Bytes expected = {'a'};
        // Gives 'a', ten zeros, 'a' and one more zero. The zeros depend on a window that nothing
        // was written to before, which is why the test makes new buffers for every run.
        Match(expected, 12, 11);
        cases.push_back({"distance past the output start copies zeros", w.Finish(), expected});
    }
    {
        // First code-length symbol 16 repeats length 0; the distance code is
        // a single code of one bit, which the format allows.
        // Literals 0..2 have no code, 3 has 7 bits, 4..257 8 bits: complete.
        DynamicBlock block;
        // Code space check: one code of 7 bits takes 2/256 and the 254 codes of 8 bits take
        // 254/256, which fills the code exactly.
        block.literalLengths.assign(258, 8);
        block.literalLengths[0] = block.literalLengths[1] = block.literalLengths[2] = 0;
        block.literalLengths[3] = 7;
        block.distanceLengths = {1};
        // Symbol 16 with extra value 0 means three repeats. With nothing before it, the previous
        // length has to start as 0 in the decoder; a value left from an earlier block would give
        // symbols 0 to 2 a code and over-subscribe the set.
        std::vector<unsigned> symbols = {16, 0}; // three times the previous length, 0
        for (size_t s = 3; s < block.literalLengths.size(); s++)
            symbols.push_back(block.literalLengths[s]);
        // The distance lengths follow in the same run as the literal/length ones: 258 + 1 lengths
        // in all.
        symbols.push_back(1);
        BitWriter w;
        // The symbols are passed in explicitly because the test depends on which code-length
        // symbols are sent, not just on the lengths they stand for.
        DynamicBlock::WriteHeaderWith(w, true, 258, 1, symbols);
        block.Literal(w, 'h');
        // Symbol 257 is length 3 without extra bits, and distance symbol 0 is distance 1, so the
        // one 'h' becomes four.
        block.Literal(w, 257);
        block.Distance(w, 0);
        block.Literal(w, 256);
        cases.push_back(
            {"dynamic: symbol 16 first, one distance code", w.Finish(), {'h', 'h', 'h', 'h'}});
    }
    {
        // A block of literals only may have no distance codes at all.
        DynamicBlock block;
        block.literalLengths = SimpleLiteralLengths();
        // The header cannot state zero distance codes, as its count starts at 1; an empty distance
        // code is sent as one length of 0.
        block.distanceLengths = {0};
        BitWriter w;
        block.WriteHeader(w, true);
        block.Literal(w, 'o');
        block.Literal(w, 'k');
        block.Literal(w, 256);
        cases.push_back({"dynamic: literals with an empty distance code", w.Finish(), {'o', 'k'}});
    }
    {
        // The 9-bit root fetches past the short end-of-block code, so the
        // stored block's LEN comes from bytes already in the bit buffer.
        DynamicBlock block;
        block.literalLengths.assign(257, 0);
        // End-of-block gets the shortest code, one bit, so that a nine-bit fetch for it brings in
        // bits of the block that follows.
        block.literalLengths[256] = 1;
        const char longer[] = "abcdefghi";
        // Lengths run 2, 3, up to 9 for 'a' to 'h', and 9 again for 'i'. With the one-bit code
        // that is 1/2 + 1/4 down to 1/512 + 1/512, a complete code.
        for (unsigned i = 0; i < 9; i++)
            block.literalLengths[(uint8_t)longer[i]] = i < 8 ? 2 + i : 9;
        block.distanceLengths = {0};
        BitWriter w;
        block.WriteHeader(w, false);
        block.Literal(w, 'a');
        block.Literal(w, 256);
        w.Header(true, 0).Stored({'b', 'c', 'd'});
        cases.push_back(
            {"stored block after bytes left in the bit buffer", w.Finish(), {'a', 'b', 'c', 'd'}});
    }
    return cases;
}

TEST_F(ExtractTest, HandBuiltStreamsDecode) {
    for (const GoodCase &c : GoodCases())
        for (Framing framing : {Framing::Plain, Framing::Zip})
            for (Sink sink : {Sink::Memory, Sink::Writer}) {
                SCOPED_TRACE(::testing::Message()
                             << c.what << ", " << FramingName(framing) << ", " << SinkName(sink));
                FreeExtractBuffers(); // a fresh, zero-filled window
                ASSERT_EQ(InitExtractBuffers(), 0);
                installContext.extractStatus = EXTRACT_OK;
                // Runs without remaking the buffers in between would still pass for most streams,
                // but the one that copies zeros would read the output of the run before.
                Outcome out = ExtractPacked(c.packed, c.expected, framing, sink);
                EXPECT_EQ(out.result, 0);
                EXPECT_EQ(out.status, EXTRACT_OK);
                // Compared inside EXPECT_TRUE so that a failure prints the size and not tens of
                // thousands of bytes.
                EXPECT_TRUE(out.output == c.expected) << out.output.size() << " bytes";
            }
}

// A block whose code lengths are the last built block's decodes with the
// tables kept from it, across blocks and streams; a build that failed
// part-way (its literal/length table made, its distance code refused) keeps
// nothing, so the next block of the earlier lengths builds them again.
TEST_F(ExtractTest, RepeatedCodeLengthsReuseOnlyWholeTables) {
    DynamicBlock plain;
    plain.literalLengths = SimpleLiteralLengths();
    plain.distanceLengths = {1, 1};
    DynamicBlock swapped = plain; // 'a' and 254 trade codes: another complete code
    std::swap(swapped.literalLengths['a'], swapped.literalLengths[254]);
    DynamicBlock otherDistances = plain;
    otherDistances.distanceLengths = {1, 2, 2};
    // 'a', 'b', then length 3 at distance 2 ("ab" again), in one block.
    auto block = [](BitWriter &w, const DynamicBlock &b, bool final, unsigned distance) {
        b.WriteHeader(w, final);
        b.Literal(w, 'a');
        b.Literal(w, 'b');
        b.Literal(w, 257);
        b.Distance(w, distance);
        b.Literal(w, 256);
    };
    const Bytes abab = {'a', 'b', 'a', 'b', 'a'};
    BitWriter twice;
    block(twice, plain, false, 1);
    block(twice, plain, true, 1);
    Bytes twiceOutput = abab;
    twiceOutput.insert(twiceOutput.end(), abab.begin(), abab.end());
    BitWriter refused; // the swapped literal code, distances over-subscribed
    DynamicBlock bad = swapped;
    bad.distanceLengths = {1, 1, 1};
    bad.WriteHeader(refused, true);
    BitWriter again, other;
    block(again, plain, true, 1);
    block(other, otherDistances, true, 1);

    for (Sink sink : {Sink::Memory, Sink::Writer}) {
        SCOPED_TRACE(SinkName(sink));
        installContext.extractStatus = EXTRACT_OK;
        Outcome out = ExtractPacked(twice.Finish(), twiceOutput, Framing::Plain, sink);
        EXPECT_EQ(out.result, 0);
        EXPECT_TRUE(out.output == twiceOutput);
        out = ExtractPacked(refused.Finish(), abab, Framing::Plain, sink);
        EXPECT_NE(out.result, 0);
        for (BitWriter *w : {&again, &other}) {
            installContext.extractStatus = EXTRACT_OK;
            out = ExtractPacked(w->Finish(), abab, Framing::Plain, sink);
            EXPECT_EQ(out.result, 0);
            EXPECT_EQ(out.status, EXTRACT_OK);
            EXPECT_TRUE(out.output == abab);
        }
    }
}

// ---- Streams that fail -------------------------------------------------------

struct BadCase {
    const char *what;
    Bytes packed;
    // The exact value the decoder returns: in these cases over-subscribed codes and block type 3
    // give INFLATE_BADINPUT, while incomplete or unassigned codes give INFLATE_INCOMPLETE.
    uint16_t result;
};

// Writes a header with the given counts and a length of 8 for every symbol. More than 256 codes of
// 8 bits are over-subscribed, which would give INFLATE_BADINPUT; the expected INFLATE_INCOMPLETE
// therefore shows that the counts are refused before a table is built.
Bytes DynamicWithCounts(size_t nl, size_t nd) {
    BitWriter w;
    std::vector<unsigned> symbols(nl + nd, 8);
    DynamicBlock::WriteHeaderWith(w, true, nl, nd, symbols);
    return w.Finish();
}

// A dynamic block: a literal, then length 3 followed by the distance bit
// pattern 1 (unassigned when the one distance code has one bit).
Bytes LiteralThenLength(const std::vector<unsigned> &distanceLengths) {
    DynamicBlock block;
    block.literalLengths = SimpleLiteralLengths();
    block.distanceLengths = distanceLengths;
    BitWriter w;
    block.WriteHeader(w, true);
    block.Literal(w, 'a');
    block.Literal(w, 257);
    // The 16 zero bits after the pattern are padding, so the decoder meets the bad code and not
    // the end of the data.
    w.Code(1, 1).Bits(0, 16);
    return w.Finish();
}

std::vector<BadCase> BadCases() {
    std::vector<BadCase> cases;
    // The fixed code assigns patterns to 286 and 287 although no length belongs to them, so they
    // can be sent and have to be refused when decoded.
    for (unsigned symbol : {286u, 287u}) {
        BitWriter w;
        w.Header(true, 1).FixedSymbol('a').FixedSymbol(symbol).Bits(0, 16);
        cases.push_back({symbol == 286 ? "fixed length symbol 286" : "fixed length symbol 287",
                         w.Finish(), INFLATE_INCOMPLETE});
    }
    // Fixed distances are plain five-bit codes, which leaves 30 and 31 expressible but without a
    // meaning.
    for (unsigned distance : {30u, 31u}) {
        BitWriter w;
        w.Header(true, 1).FixedSymbol('a').FixedSymbol(257).FixedDistance(distance).Bits(0, 16);
        cases.push_back({distance == 30 ? "fixed distance 30" : "fixed distance 31", w.Finish(),
                         INFLATE_INCOMPLETE});
    }
    // The count fields can express up to 288 literal/length and 32 distance codes, while the
    // format defines 286 and 30. Each pair below takes the first value over one limit and the
    // largest the field holds.
    cases.push_back({"dynamic nl 287", DynamicWithCounts(287, 30), INFLATE_INCOMPLETE});
    cases.push_back({"dynamic nl 288", DynamicWithCounts(288, 30), INFLATE_INCOMPLETE});
    cases.push_back({"dynamic nd 31", DynamicWithCounts(286, 31), INFLATE_INCOMPLETE});
    cases.push_back({"dynamic nd 32", DynamicWithCounts(286, 32), INFLATE_INCOMPLETE});
    {
        BitWriter w;
        std::vector<unsigned> symbols = {18, 127, 18, 127, 18, 127}; // 3 x 138 > 258 + 1
        // Each symbol 18 with extra value 127 stands for 138 zeros. The first fits in the 259
        // lengths; the second would already reach 276.
        DynamicBlock::WriteHeaderWith(w, true, 258, 1, symbols);
        cases.push_back({"repeat past the last length", w.Finish(), INFLATE_INCOMPLETE});
    }
    {
        BitWriter w;
        std::vector<unsigned> lengths = SimpleLiteralLengths();
        lengths[257] = 0; // one 9-bit pattern left over
        // Appended after the literal/length set, this is the length of the one distance code, as
        // the two sets form one run in the header.
        lengths.push_back(1);
        DynamicBlock::WriteHeaderWith(w, true, 258, 1, lengths);
        w.Bits(0, 16);
        cases.push_back({"incomplete literal/length code", w.Finish(), INFLATE_INCOMPLETE});
    }
    {
        BitWriter w;
        std::vector<unsigned> lengths = SimpleLiteralLengths();
        lengths[0] = 7; // one pattern too many
        lengths.push_back(1);
        DynamicBlock::WriteHeaderWith(w, true, 258, 1, lengths);
        cases.push_back({"over-subscribed literal/length code", w.Finish(), INFLATE_BADINPUT});
    }
    {
        BitWriter w;
        std::vector<unsigned> lengths = SimpleLiteralLengths();
        // Two codes of 2 bits use half of the code space. The allowance for an incomplete distance
        // code covers a single one-bit code, not this.
        lengths.push_back(2);
        lengths.push_back(2);
        DynamicBlock::WriteHeaderWith(w, true, 258, 2, lengths);
        cases.push_back({"incomplete distance code", w.Finish(), INFLATE_INCOMPLETE});
    }
    {
        BitWriter w;
        std::vector<unsigned> lengths = SimpleLiteralLengths();
        // One bit has two patterns, so a third code of that length cannot be placed.
        lengths.push_back(1);
        lengths.push_back(1);
        lengths.push_back(1);
        DynamicBlock::WriteHeaderWith(w, true, 258, 3, lengths);
        cases.push_back({"over-subscribed distance code", w.Finish(), INFLATE_BADINPUT});
    }
    {
        BitWriter w;
        std::vector<unsigned> lengths(19, 1);
        // No length symbols are given, since the code-length code is refused before any would be
        // read.
        DynamicBlock::WriteHeaderWith(w, true, 257, 1, {}, lengths);
        cases.push_back({"over-subscribed code-length code", w.Finish(), INFLATE_BADINPUT});
    }
    {
        BitWriter w;
        std::vector<unsigned> lengths(19, 0);
        // Three codes of 2 bits leave the fourth pattern without a symbol.
        lengths[0] = lengths[1] = lengths[2] = 2;
        DynamicBlock::WriteHeaderWith(w, true, 257, 1, {}, lengths);
        cases.push_back({"incomplete code-length code", w.Finish(), INFLATE_INCOMPLETE});
    }
    {
        BitWriter w;
        DynamicBlock::WriteHeaderWith(w, true, 257, 1, {}, std::vector<unsigned>(19, 0));
        // Enough padding that the missing codes, and not a lack of input, end the decode.
        w.Bits(0, 32);
        cases.push_back({"code-length code without codes", w.Finish(), INFLATE_INCOMPLETE});
    }
    {
        // A one-code code-length code (symbol 8 as the 1-bit code 0), whose
        // unassigned pattern 1 then appears.
        std::vector<unsigned> lengths(19, 0);
        lengths[8] = 1;
        BitWriter w;
        // Three lengths of 8 are read through the valid pattern first, so the failure comes in the
        // middle of the lengths and not at their start.
        DynamicBlock::WriteHeaderWith(w, true, 257, 1, {8, 8, 8}, lengths);
        w.Code(1, 1).Bits(0, 16);
        cases.push_back(
            {"unassigned pattern of a one-code code-length code", w.Finish(), INFLATE_INCOMPLETE});
    }
    {
        // Every literal/length length 0 (through repeats of zero).
        std::vector<unsigned> lengths(19, 0);
        lengths[18] = 1;
        lengths[0] = 1;
        BitWriter w;
        // The repeats cover 138 and 11 + 108 = 119 lengths, 257 together, and the last 0 is the
        // distance length. End-of-block has no code either, so such a block could never end.
        DynamicBlock::WriteHeaderWith(w, true, 257, 1, {18, 127, 18, 108, 0}, lengths);
        w.Bits(0, 16);
        cases.push_back({"literal/length code without codes", w.Finish(), INFLATE_INCOMPLETE});
    }
    // The same empty distance code is accepted above in a block of literals; here a length symbol
    // asks for a distance.
    cases.push_back(
        {"length symbol without distance codes", LiteralThenLength({0}), INFLATE_INCOMPLETE});
    cases.push_back({"unassigned pattern of the one distance code", LiteralThenLength({1}),
                     INFLATE_INCOMPLETE});
    {
        BitWriter w;
        w.Header(true, 3).Bits(0, 16);
        cases.push_back({"block type 3", w.Finish(), INFLATE_BADINPUT});
    }
    {
        BitWriter w;
        // For LEN 5 the complement would be 0xFFFA. The 40 zero bits are the five data bytes, so
        // the block is wrong in NLEN alone and not cut short.
        w.Header(true, 0).Align().Bits(5, 16).Bits(5, 16).Bits(0, 40);
        cases.push_back({"stored LEN and NLEN not complements", w.Finish(), INFLATE_INCOMPLETE});
    }
    return cases;
}

TEST_F(ExtractTest, BadStreamsFailWithTheirResult) {
    for (const BadCase &c : BadCases())
        for (Framing framing : {Framing::Plain, Framing::Zip}) {
            SCOPED_TRACE(::testing::Message() << c.what << ", " << FramingName(framing));
            installContext.extractStatus = EXTRACT_WRITEFAILED; // replaced by BADDATA
            Outcome out = ExtractPacked(c.packed, {}, framing, Sink::Memory);
            // The result is compared exactly, so a stream that fails for another reason than the
            // intended one can be noticed.
            EXPECT_EQ(out.result, c.result);
            EXPECT_EQ(out.status, EXTRACT_BADDATA);
        }
}

// ---- Framing -----------------------------------------------------------------

TEST_F(ExtractTest, EmptyAndFramingOnlyStreams) {
    // The checksum does not fit an empty output. The status stays EXTRACT_OK below because a
    // stream of length 4 returns before anything is compared.
    Bytes stored = Frame(Framing::Plain, {}, 0xDEADBEEF);
    HFILE file = OpenBytes(stored);
    uint32_t crcBefore = streamCrc;
    EXPECT_EQ(Extract(file, 0, Framing::Plain, Sink::Memory).result, 0);
    EXPECT_EQ(TestCallCount("_lread"), 0u) << "length 0 reads nothing";
    EXPECT_EQ(streamCrc, crcBefore);
    EXPECT_EQ(Extract(file, 4, Framing::Plain, Sink::Memory).result, 0);
    EXPECT_EQ(TestCallCount("_lread"), 0u) << "length 4 leaves the checksum unread";
    EXPECT_EQ(installContext.extractStatus, EXTRACT_OK);

    // A ZIP stream of just the header and its 8-byte name is 38 bytes long. The file position at
    // the end shows that both are passed over even though there is nothing to decode, so a
    // following stream would start in the right place.
    Bytes zip = Frame(Framing::Zip, {}, 0, "name.txt");
    HFILE zipFile = OpenBytes(zip);
    Outcome out = Extract(zipFile, (uint32_t)zip.size(), Framing::Zip, Sink::Memory);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.status, EXTRACT_OK);
    EXPECT_EQ(_llseek(zipFile, 0, SEEK_CUR), (LONG)zip.size()) << "header and name consumed";
}

TEST_F(ExtractTest, LengthShorterThanItsFramingIsBadData) {
    struct {
        Framing framing;
        uint32_t length;
    } cases[] = {{Framing::Plain, 1},
                 {Framing::Plain, 3},
                 {Framing::Zip, 29},
                 {Framing::Zip, 30 + 7}}; // the name alone is 8 bytes
    for (auto c : cases) {
        SCOPED_TRACE(::testing::Message() << FramingName(c.framing) << " length " << c.length);
        installContext.extractStatus = EXTRACT_OK;
        // The file holds far more than the length passed in, so a reader that trusted its content
        // over the length would move past c.length.
        Bytes stored = Frame(c.framing, Bytes(100, 0), 0, "name.txt");
        HFILE file = OpenBytes(stored);
        Outcome out = Extract(file, c.length, c.framing, Sink::Memory);
        EXPECT_NE(out.result, 0);
        EXPECT_EQ(out.status, EXTRACT_BADDATA);
        EXPECT_LE(_llseek(file, 0, SEEK_CUR), (LONG)c.length) << "nothing read past the stream";
    }
}

// Streams that end before their data does go on as far as the bytes allow:
// every call out, with the packed bytes taken so far, the result, the status
// and the checksum of what was delivered.
std::string calloutTrace;
uint32_t TakenSoFar() {
    return installContext.readPos - 1000 - (inputCount - inputPos);
}
uint16_t TraceScreenAt(uint16_t) {
    calloutTrace += "S@" + std::to_string(TakenSoFar()) + " ";
    return 0;
}
uint16_t TracePromptGivingUp(uint32_t remaining, uint16_t size) {
    calloutTrace += "P" + std::to_string(remaining) + "/" + std::to_string(size) + " ";
    return 1;
}
uint16_t TraceWriteBytes(uint32_t, const uint8_t *bytes, uint16_t count) {
    calloutTrace += "W";
    for (uint16_t i = 0; i < count; i++) {
        char hex[4];
        snprintf(hex, sizeof hex, "%02x", bytes[i]);
        calloutTrace += hex;
    }
    calloutTrace += " ";
    return count;
}

TEST_F(ExtractTest, StreamCutShortGoesOnWithFailedFills) {
    // A last stored block of length 2 whose second byte lies past the end of
    // the file: it takes 0xFF, ends, is delivered, and its checksum is not
    // there to read.
    const Bytes storedCut = {0x01, 0x02, 0x00, 0xFD, 0xFF, 0x41};
    // The first 20 bytes of a ZIP-framed "hello": the read of the header's
    // fields comes short (the name length among what it lacks), the stream
    // starts all the same, and its first fill finds nothing.
    const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
    Bytes zip = Frame(Framing::Zip, ZlibDeflate(hello, 6, Z_DEFAULT_STRATEGY), ZlibCrc(hello));
    ASSERT_EQ(zip.size(), 38u);
    const Bytes zipCut(zip.begin(), zip.begin() + 20);
    struct {
        const char *what;
        const Bytes &file;
        uint32_t length;
        Framing framing;
        bool prompt;
        const char *calls;
        uint16_t result;
        uint32_t crc;
    } cases[] = {
        {"stored block past the end", storedCut, 11, Framing::Plain, false, "S@0 W41ff ", 0,
         0x85b98336},
        {"stored block past the end, prompt gives up", storedCut, 11, Framing::Plain, true,
         "S@0 P1/1 W41ff ", 0, 0x85b98336},
        {"zip header cut short", zipCut, 38, Framing::Zip, false, "S@0 ", INFLATE_BADINPUT, 0},
        {"zip header cut short, prompt gives up", zipCut, 38, Framing::Zip, true, "S@0 P8/8 ",
         INFLATE_BADINPUT, 0},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        installContext.extractStatus = EXTRACT_OK;
        installContext.payloadFlags = c.framing == Framing::Zip ? PF_ZIPFRAMES : 0;
        installContext.memoryOut = nullptr;
        installContext.readPos = 1000;
        updateScreenProc = TraceScreenAt;
        diskPromptProc = c.prompt ? TracePromptGivingUp : nullptr;
        fileWriteProc = TraceWriteBytes;
        calloutTrace.clear();
        HFILE file = OpenBytes(c.file);
        uint16_t result = ExtractStream(file, 0, c.length);
        updateScreenProc = nullptr;
        diskPromptProc = nullptr;
        EXPECT_EQ(calloutTrace, c.calls);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(installContext.extractStatus, EXTRACT_BADDATA);
        EXPECT_EQ(installContext.abortFlag, 0);
        EXPECT_EQ(streamCrc, c.crc);
    }
}

TEST_F(ExtractTest, MissingPlainChecksumIsBadData) {
    Bytes data = {'h', 'i'};
    Bytes stored = Frame(Framing::Plain, ZlibDeflate(data, 6, Z_DEFAULT_STRATEGY), ZlibCrc(data));
    // Two of the four checksum bytes are missing. The packed data is whole, which is why the
    // result is 0 and the fault shows in the status alone.
    HFILE file = OpenBytes(Bytes(stored.begin(), stored.end() - 2));
    Outcome out = Extract(file, (uint32_t)stored.size(), Framing::Plain, Sink::Memory);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.status, EXTRACT_BADDATA);
    EXPECT_TRUE(out.output == data) << "delivered all the same";
}

TEST_F(ExtractTest, ChecksumMismatch) {
    Bytes data = {'h', 'i'};
    Bytes packed = ZlibDeflate(data, 6, Z_DEFAULT_STRATEGY);
    for (Framing framing : {Framing::Plain, Framing::Zip})
        for (uint8_t before : {EXTRACT_OK, EXTRACT_WRITEFAILED}) {
            installContext.extractStatus = before;
            Outcome out =
                ExtractStored(Frame(framing, packed, ZlibCrc(data) ^ 1), framing, Sink::Memory);
            EXPECT_EQ(out.result, 0);
            EXPECT_EQ(out.status, before == EXTRACT_OK ? EXTRACT_BADDATA : EXTRACT_WRITEFAILED);
        }
}

TEST_F(ExtractTest, EmptyOutputHasChecksumZero) {
    BitWriter w;
    w.Header(true, 0).Stored({});
    for (Framing framing : {Framing::Plain, Framing::Zip}) {
        // The checksum of no bytes is 0, so the frame carries 0 and has to compare equal.
        Outcome out = ExtractStored(Frame(framing, w.Finish(), 0), framing, Sink::Writer);
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.status, EXTRACT_OK);
        EXPECT_TRUE(writerPieces.empty()) << "no write for no output";
    }
}

TEST_F(ExtractTest, ZipExtraFieldIsTakenAsPackedData) {
    Bytes data = {'h', 'i'};
    Bytes packed = ZlibDeflate(data, 6, Z_DEFAULT_STRATEGY);
    // The header states four extra bytes, but decoding starts right after the name. The low three
    // bits of 0x07 are the final flag and type 3, hence INFLATE_BADINPUT. The real packed data
    // comes later and is not reached.
    Bytes extra = {0x07, 0xFF, 0xFF, 0xFF}; // block type 3 first
    Bytes stored = Frame(Framing::Zip, extra, ZlibCrc(data), "f", (uint16_t)extra.size());
    stored.insert(stored.end(), packed.begin(), packed.end());
    Outcome out = ExtractStored(stored, Framing::Zip, Sink::Memory);
    EXPECT_EQ(out.result, INFLATE_BADINPUT);
    EXPECT_EQ(out.status, EXTRACT_BADDATA);
}

TEST_F(ExtractTest, TwoStreamsBackToBack) {
    Bytes first = {'o', 'n', 'e'}, second(70000, 'z');
    for (Framing framing : {Framing::Plain, Framing::Zip}) {
        Bytes stored = Frame(framing, ZlibDeflate(first, 6, Z_DEFAULT_STRATEGY), ZlibCrc(first));
        size_t firstSize = stored.size();
        Bytes next = Frame(framing, ZlibDeflate(second, 6, Z_DEFAULT_STRATEGY), ZlibCrc(second));
        stored.insert(stored.end(), next.begin(), next.end());
        HFILE file = OpenBytes(stored);
        // Both calls share one file handle and nothing seeks between them. The first must stop
        // reading at firstSize, although a full fill would take up to 32768 bytes and swallow the
        // start of the second stream.
        Outcome a = Extract(file, (uint32_t)firstSize, framing, Sink::Memory);
        Outcome b = Extract(file, (uint32_t)(stored.size() - firstSize), framing, Sink::Writer);
        EXPECT_EQ(a.result, 0);
        EXPECT_EQ(b.result, 0);
        EXPECT_EQ(b.status, EXTRACT_OK);
        EXPECT_TRUE(a.output == first);
        EXPECT_TRUE(b.output == second);
    }
}

// The bytes a match of `length` at the start of a stream reads, `distance`
// back, after a stream of `first`: the window is a 32 KB ring whose index is
// the output index, restarted by every stream.
Bytes RingBytes(const Bytes &first, unsigned distance, unsigned length) {
    size_t last = first.size() % 32768; // bytes of the partial last window
    size_t fullEnd = first.size() - last;
    Bytes out(length);
    for (unsigned i = 0; i < length; i++) {
        size_t ring = (32768 - distance + i) % 32768;
        out[i] = ring < last ? first[fullEnd + ring] : first[fullEnd - 32768 + ring];
    }
    return out;
}

Bytes MatchAtStart(unsigned distance, unsigned length) {
    BitWriter w;
    w.Header(true, 1);
    FixedMatch(w, length, distance);
    w.FixedSymbol(256);
    return w.Finish();
}

TEST_F(ExtractTest, WindowKeepsTheLastStreamsOutput) {
    // Each stream writes from window index 0, so a match at the start of
    // the next one reads the window as the previous stream left it: a full
    // window's end, or the start of a partial last window, whether windows
    // were built in the block, along a run of them, or in the memory sink.
    struct Case {
        const char *description;
        size_t firstSize;
        unsigned distance, length;
    } const cases[] = {
        {"the end of a full window", 32768 + 4, 4, 4},
        {"the partial last window", 10, 32768, 10},
        {"across the partial window's end into older bytes", 32768 + 10, 32768, 20},
        {"the end of a full window after a run of them", 9 * 32768 + 4, 4, 4},
        {"across the partial window's end after a run", 9 * 32768 + 10, 32768, 20},
        {"a stream of whole windows", 3 * 32768, 100, 50},
    };
    for (Sink sink : {Sink::Memory, Sink::Writer})
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << c.description << ", " << SinkName(sink));
            Bytes first = SampleBinary(c.firstSize);
            ExtractPacked(ZlibDeflate(first, 6, Z_DEFAULT_STRATEGY), first, Framing::Plain, sink);
            Bytes expected = RingBytes(first, c.distance, c.length);
            Outcome out =
                ExtractPacked(MatchAtStart(c.distance, c.length), expected, Framing::Plain, sink);
            EXPECT_EQ(out.status, EXTRACT_OK);
            EXPECT_TRUE(out.output == expected);
        }
}

TEST_F(ExtractTest, MatchAcrossTheStreamsStartReadsTheHistory) {
    // A stream's first window may be built in the memory sink, where the
    // bytes before it are not the history: a match that starts there and
    // ends in the stream's own bytes reads each part from its place, in the
    // careful path (a stream too short for the fast one) and the fast one.
    struct Case {
        const char *description;
        unsigned lead, distance, length, tail;
    } const cases[] = {
        {"careful, across the start", 3, 10, 20, 0},
        {"fast, across the start", 300, 400, 200, 300},
        {"fast, wholly before the start", 300, 32768, 258, 300},
        {"fast, a short period across the start", 300, 302, 100, 300},
    };
    Bytes first = SampleBinary(32768 + 1000);
    Bytes history = RingBytes(first, 32768, 32768);
    for (Sink sink : {Sink::Memory, Sink::Writer})
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << c.description << ", " << SinkName(sink));
            ExtractPacked(ZlibDeflate(first, 6, Z_DEFAULT_STRATEGY), first, Framing::Plain, sink);
            BitWriter w;
            w.Header(true, 1);
            Bytes expected;
            for (unsigned i = 0; i < c.lead; i++) {
                expected.push_back((uint8_t)('a' + i % 26));
                w.FixedSymbol(expected.back());
            }
            FixedMatch(w, c.length, c.distance);
            Match(expected, c.length, c.distance, history);
            for (unsigned i = 0; i < c.tail; i++) {
                expected.push_back((uint8_t)('A' + i % 26));
                w.FixedSymbol(expected.back());
            }
            w.FixedSymbol(256);
            Outcome out = ExtractPacked(w.Finish(), expected, Framing::Plain, sink);
            EXPECT_EQ(out.status, EXTRACT_OK);
            EXPECT_TRUE(out.output == expected);
        }
}

TEST_F(ExtractTest, MemorySinkOfAnyRoomGetsTheSameOutputAndHistory) {
    // Windows are built in the sink only where one and its overrun fit under
    // the bound; the rest go through the block. The output, and the history
    // the next stream finds, are the same whatever the room.
    Bytes first = SampleText(5 * 32768 + 1000);
    Bytes packed = Frame(Framing::Plain, ZlibDeflate(first, 9, Z_DEFAULT_STRATEGY), ZlibCrc(first));
    for (size_t spare : {0, 1, 511, 512, 32768 + 511, 32768 + 512, 40000, 100000}) {
        SCOPED_TRACE(::testing::Message() << spare << " bytes to spare");
        Outcome out = ExtractStored(packed, Framing::Plain, Sink::Memory, first.size() + spare);
        EXPECT_EQ(out.status, EXTRACT_OK);
        EXPECT_TRUE(out.output == first);
        Bytes expected = RingBytes(first, 32768, 258);
        Outcome next =
            ExtractPacked(MatchAtStart(32768, 258), expected, Framing::Plain, Sink::Memory);
        EXPECT_TRUE(next.output == expected);
    }
}

// ---- Reader ------------------------------------------------------------------

std::vector<UINT> readSizes;
// Logs the size and returns it unchanged, so reads behave as they would without a sizer.
UINT RecordReadSize(UINT requested) {
    readSizes.push_back(requested);
    return requested;
}

TEST_F(ExtractTest, FillsAreOfAtMost32768Bytes) {
    // Stored blocks whose packed size is 2 x 32768 + 100 in all.
    Bytes data = Counting(2 * 32768 + 100 - 3 * 5 - 0);
    // The blocks hold 40000, 25535 and 86 bytes. Each adds five bytes, one for the header bits and
    // four for LEN and NLEN, which makes 65621 + 15 = 65636.
    BitWriter w;
    w.Header(false, 0).Stored(Bytes(data.begin(), data.begin() + 40000));
    w.Header(false, 0).Stored(Bytes(data.begin() + 40000, data.begin() + 65535));
    w.Header(true, 0).Stored(Bytes(data.begin() + 65535, data.end()));
    Bytes packed = w.Finish();
    ASSERT_EQ(packed.size(), 2u * 32768 + 100);
    readSizes.clear();
    TestSetReadSizer(RecordReadSize);
    installContext.readPos = 500;
    Outcome out = ExtractPacked(packed, data, Framing::Zip, Sink::Memory);
    // Taken out before the checks, because a failed ASSERT leaves the function and would keep it
    // installed.
    TestSetReadSizer(nullptr);
    EXPECT_EQ(out.status, EXTRACT_OK);
    EXPECT_TRUE(out.output == data);
    // Has to stop the test, since the lines below index up to 3.
    ASSERT_GE(readSizes.size(), 4u);
    EXPECT_EQ(readSizes[0], 16u) << "the ZIP header's fields";
    EXPECT_EQ(readSizes[1], 32768u);
    EXPECT_EQ(readSizes[2], 32768u);
    EXPECT_EQ(readSizes[3], 100u);
    EXPECT_EQ(packedRemaining, 0u);
    // readPos grows by the packed bytes alone; the ZIP header does not count towards it.
    EXPECT_EQ(installContext.readPos, 500u + packed.size());
}

unsigned promptCalls;
uint32_t promptRemaining;
uint16_t promptSize;
HFILE promptFile;
uint16_t promptResult;
// Stands in for the disk prompt. It records its arguments, swaps the payload handle when
// promptFile is set, and returns the answer chosen by the test: 0 lets the read go on, 1 gives up.
uint16_t RecordPrompt(uint32_t remaining, uint16_t size) {
    promptCalls++;
    promptRemaining = remaining;
    promptSize = size;
    if (promptFile != 0)
        installContext.hPayload = promptFile;
    return promptResult;
}

TEST_F(ExtractTest, PromptContinuesAtReadPosMinusReadBias) {
    Bytes data = Counting(5000);
    Bytes stored = Frame(Framing::Plain, ZlibDeflate(data, 0, Z_DEFAULT_STRATEGY), ZlibCrc(data));
    size_t cut = 1000;
    HFILE first = OpenBytes(Bytes(stored.begin(), stored.begin() + (long)cut));
    // The second disk holds 300 bytes of something else before the rest.
    Bytes disk2(300, 0xAA);
    disk2.insert(disk2.end(), stored.begin() + (long)cut, stored.end());
    promptFile = OpenBytes(disk2);
    promptResult = 0;
    promptCalls = 0;
    installContext.readPos = 7000;
    // After the first 1000 bytes readPos is 8000 and readBias is 7700. The difference, 300, is
    // where the rest of the stream begins on the second disk.
    installContext.readBias = 7000 + cut - 300;
    diskPromptProc = RecordPrompt;
    Outcome out = Extract(first, (uint32_t)stored.size(), Framing::Plain, Sink::Memory);
    diskPromptProc = nullptr;
    promptFile = 0;
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.status, EXTRACT_OK);
    EXPECT_TRUE(out.output == data);
    EXPECT_EQ(promptCalls, 1u);
    // The four checksum bytes are not part of the remaining packed data. What is left is smaller
    // than a full fill, so the size asked for is the same number.
    EXPECT_EQ(promptRemaining, stored.size() - 4 - cut);
    EXPECT_EQ(promptSize, stored.size() - 4 - cut);
}

TEST_F(ExtractTest, PromptThatGivesUpOrFindsNothingPromptsPerByte) {
    Bytes data = Counting(5000);
    Bytes stored = Frame(Framing::Plain, ZlibDeflate(data, 0, Z_DEFAULT_STRATEGY), ZlibCrc(data));
    for (uint16_t answer : {1, 0}) {
        SCOPED_TRACE(answer == 0 ? "prompt succeeds, re-read empty" : "prompt gives up");
        HFILE first = OpenBytes(Bytes(stored.begin(), stored.begin() + 1000));
        promptFile = answer == 0 ? OpenBytes({}) : 0;
        promptResult = answer;
        promptCalls = 0;
        // A lambda without captures converts to a plain function pointer, so its state lives in
        // the globals that RecordPrompt uses.
        diskPromptProc = [](uint32_t r, uint16_t s) -> uint16_t {
            uint16_t result = RecordPrompt(r, s);
            // Without this the prompt would come again for every further byte, as neither answer
            // brings in data. The fifth call sets the flag and ends the decode.
            if (promptCalls == 5)
                installContext.abortFlag = 1; // the engine stops it
            return result;
        };
        Outcome out = Extract(first, (uint32_t)stored.size(), Framing::Plain, Sink::Memory);
        diskPromptProc = nullptr;
        promptFile = 0;
        EXPECT_EQ(out.result, INFLATE_INCOMPLETE);
        EXPECT_EQ(out.status, EXTRACT_OK) << "an abort keeps the status";
        EXPECT_EQ(promptCalls, 5u);
        // Cleared for the second answer, which would otherwise stop at its first byte.
        installContext.abortFlag = 0;
    }
}

// ---- Truncation and the bounds -----------------------------------------------

TEST_F(ExtractTest, TruncatedStreamCompletedByFailedFillsIsJudgedByItsChecksum) {
    // The stored bytes end in 0xFF: cut them off and the failed fills supply
    // exactly them. The block ends and is delivered whole; the plain
    // framing's checksum went with the cut, the ZIP header's is there and
    // matches what was delivered.
    Bytes data = {'a', 'b', 0xFF, 0xFF};
    BitWriter w;
    w.Header(true, 0).Stored(data);
    Bytes packed = w.Finish();
    for (Framing framing : {Framing::Plain, Framing::Zip})
        for (bool prompt : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << FramingName(framing) << (prompt ? ", prompt" : ""));
            installContext.extractStatus = EXTRACT_OK;
            promptResult = 1;
            promptCalls = 0;
            diskPromptProc = prompt ? RecordPrompt : nullptr;
            Bytes stored = Frame(framing, packed, ZlibCrc(data));
            size_t kept = stored.size() - (framing == Framing::Plain ? 6 : 2);
            HFILE file = OpenBytes(Bytes(stored.begin(), stored.begin() + (long)kept));
            Outcome out = Extract(file, (uint32_t)stored.size(), framing, Sink::Memory);
            diskPromptProc = nullptr;
            EXPECT_EQ(out.result, 0);
            EXPECT_EQ(out.status, framing == Framing::Plain ? EXTRACT_BADDATA : EXTRACT_OK);
            EXPECT_TRUE(out.output == data);
            EXPECT_EQ(promptCalls, prompt ? 2u : 0u);
        }
}

TEST_F(ExtractTest, EndlessFailedFillsEndWithoutAPrompt) {
    // A fixed block reads 0xFF bytes as literal 255 for ever; with nobody to
    // ask for more, decoding stops a few bytes past the end of the data.
    BitWriter w;
    // No end-of-block code is written, so the block has no end of its own. Literal 255 is nine one
    // bits in the fixed code.
    w.Header(true, 1).FixedSymbol('a');
    Bytes packed = w.Finish();
    for (Sink sink : {Sink::Memory, Sink::Writer}) {
        installContext.extractStatus = EXTRACT_OK;
        Outcome out = ExtractPacked(packed, {}, Framing::Plain, sink);
        EXPECT_EQ(out.result, INFLATE_INCOMPLETE);
        EXPECT_EQ(out.status, EXTRACT_BADDATA);
        // A bound rather than an exact count: what matters is that failed fills do not go on
        // without end.
        EXPECT_LE(TestCallCount("_lread"), 20u);
    }
}

TEST_F(ExtractTest, MemorySinkStopsAtItsLimit) {
    Bytes data = Counting(100000);
    Bytes packed = ZlibDeflate(data, 6, Z_DEFAULT_STRATEGY);
    // The rooms stop the output at the very start, after one byte, exactly at a flush border,
    // inside the second flush, and one byte short of the whole.
    for (size_t room : {(size_t)0, (size_t)1, (size_t)32768, (size_t)50000, data.size() - 1}) {
        SCOPED_TRACE(::testing::Message() << "room " << room);
        installContext.extractStatus = EXTRACT_OK;
        Bytes block(room + 1, 0); // the script block and its zero byte
        HFILE file = OpenBytes(Frame(Framing::Plain, packed, ZlibCrc(data)));
        installContext.payloadFlags = 0;
        installContext.memoryOut = block.data();
        // The limit is exclusive: the byte it points to is the guard that must stay 0.
        memoryOutLimit = block.data() + room;
        uint16_t result = ExtractStream(file, 0, (uint32_t)packed.size() + 4);
        memoryOutLimit = nullptr;
        EXPECT_EQ(installContext.extractStatus, EXTRACT_BADDATA);
        // With room for 99999 bytes the first three pieces, 98304 bytes, fit. The limit is met in
        // the last flush of 1696 bytes, when decoding is already over, so result 0 is accepted
        // there.
        EXPECT_TRUE(result == INFLATE_INCOMPLETE || (result == 0 && room >= 65536));
        EXPECT_EQ(block[room], 0) << "the byte at the limit";
        EXPECT_TRUE(std::equal(block.begin(), block.begin() + (long)room, data.begin()));
        // memoryOut moves up to the limit and not beyond, after the bytes that fit have been
        // copied.
        EXPECT_EQ(installContext.memoryOut, block.data() + room);
    }
    // Exactly the size fits.
    Bytes block(data.size() + 1, 0);
    // Reset because the loop leaves EXTRACT_BADDATA, and a status set on entry is kept and ends
    // decoding after one block.
    installContext.extractStatus = EXTRACT_OK;
    HFILE file = OpenBytes(Frame(Framing::Plain, packed, ZlibCrc(data)));
    installContext.memoryOut = block.data();
    memoryOutLimit = block.data() + data.size();
    EXPECT_EQ(ExtractStream(file, 0, (uint32_t)packed.size() + 4), 0);
    memoryOutLimit = nullptr;
    EXPECT_EQ(installContext.extractStatus, EXTRACT_OK);
}

// ---- Abort, write failures and sticky status ----------------------------------

TEST_F(ExtractTest, AbortOnEntryStopsAtTheFirstByte) {
    // Static so that the lambda can use it without a capture; set to 0 separately because the
    // initial value applies just once per process.
    static unsigned screens;
    screens = 0;
    updateScreenProc = [](uint16_t always1) -> uint16_t {
        EXPECT_EQ(always1, 1);
        screens++;
        return 0;
    };
    installContext.abortFlag = 1;
    Bytes data = Counting(1000);
    Outcome out =
        ExtractPacked(ZlibDeflate(data, 6, Z_DEFAULT_STRATEGY), data, Framing::Plain, Sink::Writer);
    EXPECT_EQ(out.result, INFLATE_INCOMPLETE);
    EXPECT_EQ(out.status, EXTRACT_OK);
    EXPECT_TRUE(writerPieces.empty());
    EXPECT_EQ(screens, 1u);
    // The first fill still takes place. The flag is seen when the first byte is fetched, before
    // anything is decoded.
    EXPECT_EQ(TestCallCount("_lread"), 1u);
}

TEST_F(ExtractTest, WriterFailureMidStream) {
    Bytes data = Counting(100000);
    Bytes packed = ZlibDeflate(data, 6, Z_DEFAULT_STRATEGY);
    // Any count other than the one requested is a failed write: none, too few, or 0xFFFF.
    for (uint16_t failWith : {(uint16_t)0, (uint16_t)100, (uint16_t)0xFFFF}) {
        // A fresh context per round, since the failure leaves both the status and abortFlag set.
        installContext = InstallContext{};
        // Counts from 0, so the second piece fails. It is recorded as well, which makes two
        // pieces, and none follow.
        writerFailAt = 1;
        writerFailWith = failWith;
        Outcome out = ExtractPacked(packed, data, Framing::Plain, Sink::Writer);
        EXPECT_EQ(out.result, INFLATE_INCOMPLETE) << "the decoder fetched another byte";
        EXPECT_EQ(out.status, EXTRACT_WRITEFAILED);
        EXPECT_EQ(installContext.abortFlag, 1);
        EXPECT_EQ(writerPieces.size(), 2u);
    }
}

// The plain framing's checksum comes with the last fill, but where the
// stream ends without reading it the handle stands in front of it, as with
// no such saving: after a write failure, and inside a prompt for more
// (the decoder's last lookup running past the data). After a normal end it
// stands behind it.
HFILE positionFile;
long positionInPrompt;
uint16_t PromptSeeingThePosition(uint32_t, uint16_t) {
    positionInPrompt = (long)lseek(positionFile, 0, SEEK_CUR);
    return 1;
}

TEST_F(ExtractTest, HandleStandsInFrontOfAChecksumNotRead) {
    // One dynamic block of literals whose end-of-block code has one bit:
    // the careful decoder's last 9-bit lookup asks past the end.
    DynamicBlock block;
    block.literalLengths.assign(257, 9);
    block.literalLengths[256] = 1;
    block.distanceLengths = {0};
    BitWriter w;
    block.WriteHeader(w, true);
    Bytes data;
    for (unsigned i = 0; i < 40000; i++) {
        block.Literal(w, 'a' + i % 26);
        data.push_back((uint8_t)('a' + i % 26));
    }
    block.Literal(w, 256);
    Bytes packed = w.Finish();
    // 9 bits a literal: the first window is full inside the second and last
    // fill, which has read the checksum too.
    ASSERT_GT(WINDOW_SIZE * 9 / 8, INPUT_READ_SIZE);
    ASSERT_LT(packed.size(), 2 * INPUT_READ_SIZE);
    Bytes stored = Frame(Framing::Plain, packed, ZlibCrc(data));
    struct {
        const char *what;
        bool failWrite;
        long position; // afterwards
    } cases[] = {
        {"a normal end", false, (long)stored.size()},
        {"the first write fails", true, (long)packed.size()},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        installContext = InstallContext{};
        positionFile = OpenBytes(stored);
        positionInPrompt = -1;
        diskPromptProc = PromptSeeingThePosition;
        writerFailAt = c.failWrite ? 0 : -1;
        Outcome out = Extract(positionFile, (uint32_t)stored.size(), Framing::Plain, Sink::Writer);
        diskPromptProc = nullptr;
        EXPECT_EQ(out.result, c.failWrite ? INFLATE_INCOMPLETE : 0);
        EXPECT_EQ(out.status, c.failWrite ? EXTRACT_WRITEFAILED : EXTRACT_OK);
        EXPECT_EQ(lseek(positionFile, 0, SEEK_CUR), c.position);
        if (!c.failWrite) {
            EXPECT_EQ(positionInPrompt, (long)packed.size()) << "the prompt for more";
        }
    }
}

TEST_F(ExtractTest, WriterFailureThenTheLastBlockEnds) {
    // The failing flush comes inside the last match, whose distance extra
    // bit fetched the byte that also holds the end-of-block code: the block
    // ends without another fetch, and the final flush calls the writer again.
    Bytes start = Counting(32700);
    BitWriter w;
    w.Header(false, 0).Stored(start).Header(true, 1);
    // Header, length and distance symbol and one extra bit take 3 + 8 + 5 + 1 = 17 bits. The
    // seven-bit end-of-block code fills the third byte exactly, so that byte is already fetched
    // when the flush fails.
    FixedMatch(w, 258, 5);
    w.FixedSymbol(256);
    writerFailAt = 0;
    Bytes expected = start;
    Match(expected, 258, 5);
    Outcome out = ExtractPacked(w.Finish(), expected, Framing::Plain, Sink::Writer);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.status, EXTRACT_WRITEFAILED);
    EXPECT_EQ(installContext.abortFlag, 1);
    ASSERT_EQ(writerPieces.size(), 2u);
    // The match fills the last 68 bytes of the window, and the remaining 190 go out in the final
    // flush.
    EXPECT_EQ(writerPieces[1].size(), 32700u + 258 - 32768);
}

TEST_F(ExtractTest, AbortDuringFlushEndsAtTheNextFetchedByte) {
    // The flush comes in the middle of a match; the match is finished, and
    // the decoder stops at the next byte it fetches.
    Bytes start = Counting(32760);
    BitWriter w;
    w.Header(false, 0).Stored(start).Header(true, 1);
    // Eight of the ten bytes fill the window and trigger the flush; the last two land at index 0
    // and 1.
    FixedMatch(w, 10, 1);
    for (int i = 0; i < 100; i++)
        w.FixedSymbol('c');
    w.FixedSymbol(256);
    Bytes packed = w.Finish();
    fileWriteProc = [](uint32_t, const uint8_t *, uint16_t count) -> uint16_t {
        // The write itself reports success, so the flag is the one thing that stops the decoder
        // and the status stays EXTRACT_OK.
        installContext.abortFlag = 1;
        return count;
    };
    // The checksum of 0 is not that of the data; it plays no part, because an aborted stream is
    // not compared.
    HFILE file = OpenBytes(Frame(Framing::Plain, packed, 0));
    installContext.payloadFlags = 0;
    uint16_t result = ExtractStream(file, 0, (uint32_t)packed.size() + 4);
    EXPECT_EQ(result, INFLATE_INCOMPLETE);
    EXPECT_EQ(installContext.extractStatus, EXTRACT_OK);
    EXPECT_EQ(WindowOutput()[0], start.back()) << "the match went on after the flush";
    EXPECT_EQ(WindowOutput()[1], start.back());
    // Index 2 still holds the byte of the first block, 14, so none of the literals after the match
    // was decoded into the window.
    EXPECT_NE(WindowOutput()[2], 'c');
}

TEST_F(ExtractTest, StickyStatusDecodesOneBlockPerCall) {
    Bytes a = Counting(1000), b = Counting(500);
    BitWriter w;
    w.Header(false, 0).Stored(a).Header(true, 0).Stored(b);
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    // With a status other than EXTRACT_OK on entry the decoder leaves after the first block. The
    // result is still 0, so a caller has to look at the status as well.
    installContext.extractStatus = EXTRACT_BADDATA;
    Outcome out = ExtractPacked(w.Finish(), all, Framing::Plain, Sink::Writer);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.status, EXTRACT_BADDATA);
    EXPECT_TRUE(out.output == a) << "the first block only";
}

TEST_F(ExtractTest, CrcPiecesAndReset) {
    Bytes data = Counting(1000);
    // A null pointer starts a new checksum. The register holds the running value uninverted, while
    // UpdateCrc returns the finished one, so the value after the second piece is that of all 1000
    // bytes.
    UpdateCrc(nullptr, 0);
    UpdateCrc(data.data(), 333);
    uint32_t pieces = UpdateCrc(data.data() + 333, 667);
    EXPECT_EQ(pieces, ZlibCrc(data));
    UpdateCrc(nullptr, 0);
    EXPECT_EQ(UpdateCrc(data.data(), 1000), pieces);
    // The count is ignored when the pointer is null.
    EXPECT_EQ(UpdateCrc(nullptr, 1234), 0u);
    EXPECT_EQ(crcRegister, 0xFFFFFFFFu);
    EXPECT_EQ(crcTable[1], 0x77073096u);
    EXPECT_EQ(crcTable[255], 0x2D02EF8Du);
}

TEST_F(ExtractTest, CrcByMultiplicationEqualsTheSlices) {
    Bytes data = SampleRandom(5000, 9);
    CrcByFolding(0, data.data(), 0);
    const int widest = crcFolding; /* what this processor has */
    for (int width = CRC_FOLD_NONE; width <= widest; width++) {
        crcFolding = width;
        for (size_t offset = 0; offset < 16; offset++)
            for (size_t length : {0,   1,   15,  16,  17,  63,  64,  65,  80,   127,  128, 129,
                                  144, 159, 160, 200, 255, 256, 257, 383, 1000, 4096, 4111}) {
                SCOPED_TRACE(::testing::Message() << "width " << width << ", offset " << offset
                                                  << ", length " << length);
                for (uint32_t start : {0xFFFFFFFFu, 0u, 0x12345678u}) {
                    uint32_t folded = CrcByFolding(start, data.data() + offset, length);
                    ASSERT_EQ(folded, CrcBySlices(start, data.data() + offset, length));
                    if (start == 0xFFFFFFFFu) {
                        ASSERT_EQ(~folded, ZlibCrc(Bytes(data.begin() + (long)offset,
                                                         data.begin() + (long)(offset + length))));
                    }
                }
            }
    }
    crcFolding = widest;
}

TEST_F(ExtractTest, DefaultFileWriteUsesTheLowWordOfTheTarget) {
    HFILE file = OpenBytes({});
    _lclose(file);
    file = _lopen(paths.back().c_str(), OF_READWRITE);
    openFiles.push_back(file);
    const uint8_t bytes[] = {1, 2, 3};
    // The high word is filled with ones to show that it is dropped before the handle is used.
    uint32_t target = 0xFFFF0000u | (uint16_t)file;
    EXPECT_EQ(DefaultFileWrite(target, bytes, 3), 3);
    // Seeking to the end gives the file's size, which shows that the three bytes reached this
    // file.
    EXPECT_EQ(_llseek(file, 0, SEEK_END), 3);
}

} // namespace
