// Every outcome of an extraction is the careful decoder's, however the reads
// come back. Each stream of a corpus (valid, truncated, corrupted, followed
// by other data, the peers' vectors and hand-built corners) runs once with
// its reads as they come and once with every fill cut to 1-7 bytes, where the
// fast path cannot engage; an abort, a failed write or the memory bound is
// injected at each call out in turn, and the two runs must leave the same
// trace: every call out in order, the result, the status, the checksum, the
// output, the packed bytes taken and the position of the file.
#include <zlib.h>

#include <sstream>

#include "bit_writer.h"
#include "dynamic_block.h"
#include "extract_fixture.h"

namespace {

struct Stream {
    std::string name;
    Bytes file;      // the stream at offset 0, maybe other data behind it
    uint32_t length; // its stored length
    Framing framing;
};

enum class Inject { None, AbortInScreen, AbortInPrompt, AbortInWrite, FailWrite, MemoryBound };

struct Fault {
    Inject what;
    size_t at; // the call, counted from 0, of that kind; for MemoryBound the room in bytes
};

struct Trace {
    std::string calls;
    uint16_t result = 0;
    uint8_t status = 0, abort = 0;
    uint32_t crc = 0; // streamCrc afterwards
    Bytes output;
    uint32_t taken = 0;   // packed bytes the decoder took from the reader
    bool allRead = false; // the reader read every packed byte
    long position = 0;    // of the file afterwards
    size_t screens = 0, prompts = 0, writes = 0;
};

// A prompt that gives up; the engine behind it stops the extraction at the
// eighth, as an engine that counts look-ahead prompts does.
#define PROMPTS_BEFORE_ABORT 8
#define MEMORY_ROOM ((size_t)4 << 20)

Trace *trace;
Fault fault;

uint16_t TraceScreen(uint16_t) {
    trace->calls += "S ";
    if (fault.what == Inject::AbortInScreen && trace->screens == fault.at)
        installContext.abortFlag = 1;
    trace->screens++;
    return 0;
}

uint16_t TracePrompt(uint32_t remaining, uint16_t size) {
    trace->calls += "P" + std::to_string(remaining) + "/" + std::to_string(size) + " ";
    size_t call = trace->prompts++;
    if ((fault.what == Inject::AbortInPrompt && call == fault.at) ||
        call + 1 >= PROMPTS_BEFORE_ABORT)
        installContext.abortFlag = 1;
    return 1;
}

uint16_t TraceWrite(uint32_t, const uint8_t *bytes, uint16_t count) {
    trace->calls += "W" + std::to_string(count) + " ";
    trace->output.insert(trace->output.end(), bytes, bytes + count);
    size_t call = trace->writes++;
    if (fault.what == Inject::AbortInWrite && call == fault.at)
        installContext.abortFlag = 1;
    if (fault.what == Inject::FailWrite && call == fault.at)
        return 0;
    return count;
}

// Fills are cut to 1-7 bytes (the last one's read, which also asks for the
// plain framing's checksum, too); the framing reads (a ZIP header's 16
// bytes, a checksum read on its own) are not fills and stay whole.
unsigned splitReads;
UINT SplitFills(UINT requested) {
    UINT fill = packedRemaining < INPUT_READ_SIZE ? (UINT)packedRemaining : INPUT_READ_SIZE;
    bool last =
        fill != 0 && fill == packedRemaining && !(installContext.payloadFlags & PF_ZIPFRAMES);
    if (requested == 0 || (requested != fill && !(last && requested == fill + 4)))
        return requested;
    UINT size = 1 + splitReads++ % 7;
    return size < requested ? size : requested;
}

std::string Describe(const Trace &t, bool withPosition) {
    std::ostringstream out;
    out << "calls [" << t.calls << "] result " << t.result << ", status " << (int)t.status
        << ", abort " << (int)t.abort << ", crc " << std::hex << t.crc << ", output " << std::dec
        << t.output.size() << " bytes crc " << std::hex << ZlibCrc(t.output) << std::dec
        << ", taken " << t.taken;
    if (withPosition)
        out << ", position " << t.position;
    return out.str();
}

class ExtractTrace : public ExtractTest {
  protected:
    Trace Run(const Stream &s, HFILE file, Sink sink, bool prompt, Fault injected, bool split) {
        Trace t;
        trace = &t;
        fault = injected;
        installContext = InstallContext{};
        installContext.payloadFlags = s.framing == Framing::Zip ? PF_ZIPFRAMES : 0;
        installContext.readPos = 1000;
        updateScreenProc = TraceScreen;
        diskPromptProc = prompt ? TracePrompt : nullptr;
        fileWriteProc = TraceWrite;
        if (memoryBlock.size() != MEMORY_ROOM)
            memoryBlock.assign(MEMORY_ROOM, 0); // once: a run's output is what it wrote
        installContext.memoryOut = sink == Sink::Memory ? memoryBlock.data() : nullptr;
        memoryOutLimit = memoryBlock.data() +
                         (injected.what == Inject::MemoryBound ? injected.at : memoryBlock.size());
        memset(slidingWindow, 0, WINDOW_BLOCK_SIZE); // the same history for every run
        _llseek(file, 0, SEEK_SET);
        splitReads = 0;
        TestSetReadSizer(split ? SplitFills : nullptr);
        t.result = ExtractStream(file, 0x1234, s.length);
        TestSetReadSizer(nullptr);
        t.status = installContext.extractStatus;
        t.abort = installContext.abortFlag;
        t.crc = streamCrc;
        if (sink == Sink::Memory)
            t.output.assign(memoryBlock.data(), installContext.memoryOut);
        t.taken = installContext.readPos - 1000 - (inputCount - inputPos);
        t.allRead = packedRemaining == 0;
        t.position = _llseek(file, 0, SEEK_CUR);
        memoryOutLimit = nullptr;
        return t;
    }

    // Every fault that the clean run's calls offer, each run both ways.
    void CompareReadSizes(const Stream &s) {
        HFILE file = OpenBytes(s.file);
        for (Sink sink : {Sink::Memory, Sink::Writer})
            for (bool prompt : {false, true}) {
                Trace clean = Run(s, file, sink, prompt, {Inject::None, 0}, false);
                std::vector<Fault> faults = {{Inject::None, 0}};
                for (size_t k = 0; k < clean.screens; k++)
                    faults.push_back({Inject::AbortInScreen, k});
                for (size_t k = 0; k < clean.prompts; k++)
                    faults.push_back({Inject::AbortInPrompt, k});
                for (size_t k = 0; k < clean.writes; k++) {
                    faults.push_back({Inject::AbortInWrite, k});
                    faults.push_back({Inject::FailWrite, k});
                }
                if (sink == Sink::Memory)
                    for (size_t room = 0; room < clean.output.size(); room += WINDOW_SIZE)
                        faults.push_back({Inject::MemoryBound, room + WINDOW_SIZE / 2});
                for (Fault f : faults) {
                    Trace whole = Run(s, file, sink, prompt, f, false);
                    Trace pieces = Run(s, file, sink, prompt, f, true);
                    ASSERT_EQ(Describe(whole, pieces.allRead), Describe(pieces, pieces.allRead))
                        << s.name << ", " << SinkName(sink) << (prompt ? ", prompt" : "")
                        << ", fault " << (int)f.what << " at " << f.at;
                }
            }
    }
};

// ---- The corpus --------------------------------------------------------------

Stream Whole(const std::string &name, const Bytes &packed, const Bytes &original, Framing framing) {
    Bytes file = Frame(framing, packed, ZlibCrc(original));
    return {name, file, (uint32_t)file.size(), framing};
}

struct Sample {
    const char *name;
    Bytes data;
    int level, strategy;
};

std::vector<Sample> Samples() {
    return {{"text-1", SampleText(70000), 1, Z_DEFAULT_STRATEGY},
            {"text-6", SampleText(70000), 6, Z_DEFAULT_STRATEGY},
            {"text-9-fixed", SampleText(40000), 9, Z_FIXED},
            {"binary-6", SampleBinary(80000), 6, Z_DEFAULT_STRATEGY},
            {"binary-9", SampleBinary(50000), 9, Z_DEFAULT_STRATEGY},
            {"random-6", SampleRandom(20000, 5), 6, Z_DEFAULT_STRATEGY},
            {"runs-6", SampleRuns(90000), 6, Z_DEFAULT_STRATEGY},
            {"runs-rle", SampleRuns(60000), 6, Z_RLE},
            {"text-huffman", SampleText(30000), 6, Z_HUFFMAN_ONLY},
            {"literals-across-windows", SampleText(110000), 6, Z_HUFFMAN_ONLY},
            {"stored", SampleBinary(40000), 0, Z_DEFAULT_STRATEGY}};
}

std::vector<Stream> ValidStreams() {
    std::vector<Stream> out;
    int i = 0;
    for (const Sample &s : Samples())
        out.push_back(Whole(s.name, ZlibDeflate(s.data, s.level, s.strategy), s.data,
                            i++ % 3 == 2 ? Framing::Zip : Framing::Plain));
    return out;
}

// Cut short (the stored length stays), and with a byte changed.
std::vector<Stream> DamagedStreams() {
    std::vector<Stream> out;
    for (const Stream &s : ValidStreams()) {
        for (size_t keep : {s.file.size() / 2, s.file.size() - 5}) {
            Stream cut = s;
            cut.name += " cut to " + std::to_string(keep);
            cut.file.resize(keep);
            out.push_back(cut);
        }
        for (size_t at : {s.file.size() / 3, s.file.size() * 2 / 3}) {
            Stream flipped = s;
            flipped.name += " byte " + std::to_string(at) + " changed";
            flipped.file[at] ^= 0x5A;
            out.push_back(flipped);
        }
    }
    return out;
}

// The file goes on behind the stream: another stream, or other bytes.
std::vector<Stream> FollowedStreams() {
    std::vector<Stream> out;
    std::vector<Stream> valid = ValidStreams();
    for (size_t i = 0; i + 1 < valid.size(); i += 2) {
        Stream s = valid[i];
        s.name += " then " + valid[i + 1].name;
        if (valid[i + 1].framing == s.framing)
            s.file.insert(s.file.end(), valid[i + 1].file.begin(), valid[i + 1].file.end());
        else
            s.file.insert(s.file.end(), 3000, 0xFF);
        out.push_back(s);
    }
    return out;
}

std::vector<Stream> PeerStreams() {
    std::vector<Stream> out;
    int i = 0;
    for (const PeerCase &peer : ReadPeerManifest()) {
        Framing framing = i++ % 2 ? Framing::Zip : Framing::Plain;
        Bytes file = Frame(framing, ReadPeerVector(peer), peer.outputCrc);
        out.push_back({peer.name, file, (uint32_t)file.size(), framing});
    }
    return out;
}

// ---- Hand-built: an abort that finds the next block's bits already held -----

// A dynamic block whose end-of-block code has one bit and whose literals
// have nine: the careful decoder's last 9-bit lookup fetches at least eight
// bits past the end of the block.
DynamicBlock OneBitEnd() {
    DynamicBlock block;
    block.literalLengths.assign(257, 9);
    block.literalLengths[256] = 1;
    block.distanceLengths = {0};
    return block;
}

// Block 1: literals, then the 1-bit end of block at a bit position where the
// careful decoder then holds 10 bits or more; block 2: a fixed block of only
// its end-of-block code (3 + 7 bits, all held); block 3: final, stored. An
// abort set by UpdateScreen before block 2 lets block 2 decode from the bits
// held, then the loop stops: result 0, one write, the checksum read.
Bytes AbortFindsTheNextBlockHeld(Bytes *output) {
    DynamicBlock block = OneBitEnd();
    for (unsigned literals = 16;; literals++) {
        BitWriter w;
        block.WriteHeader(w, false);
        output->clear();
        for (unsigned i = 0; i < literals; i++) {
            block.Literal(w, 'A' + i % 26);
            output->push_back((uint8_t)('A' + i % 26));
        }
        size_t end = w.BitCount() + 1;             // behind the end-of-block code
        size_t held = (end + 8 + 7) / 8 * 8 - end; // what the careful lookup fetched
        if (held < 10)
            continue;
        block.Literal(w, 256);
        w.Header(false, 1).FixedSymbol(256);
        w.Header(true, 0).Stored(Bytes(20, 'z'));
        output->insert(output->end(), 20, 'z');
        return w.Finish();
    }
}

// ---- Hand-built: a window flush that finds the end of block already held ----

// Block 1 (fixed) fills the window to 32509 bytes. Block 2 (dynamic) has a
// 2-bit literal/length code ('a' 1 bit, end of block and length 258 2 bits
// each), so its lookups fetch little, and a distance code whose symbol 0
// (distance 1) has 7 bits in a 6-bit sub-table: that lookup fetches 5 bits
// past the code. Its match of 258 reaches 32767 with 2 bits of the byte left
// and 10 held by the careful decoder; 'a' fills the window, the flush fails
// (or aborts, or meets the memory bound), and the end-of-block code is in the
// bits held. Block 3 is final and stored.
Bytes FlushFindsTheEndHeld(Bytes *output) {
    DynamicBlock block;
    block.literalLengths.assign(286, 0);
    block.literalLengths['a'] = 1;
    block.literalLengths[256] = 2;
    block.literalLengths[285] = 2;
    block.distanceLengths = {7, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 15};
    for (unsigned nines = 0;; nines++) {
        BitWriter w;
        w.Header(false, 1).FixedSymbol('x');
        *output = {'x'};
        for (unsigned i = 0; i < nines; i++) {
            w.FixedSymbol(200); // nine bits each, to move the alignment
            output->push_back(200);
        }
        // Distance 1 repeats the last byte: lengths of 258 (symbol 285), and
        // 3..10 (symbols 257..264, no extra bits) to land on 32509.
        for (size_t left = 32509 - output->size(); left > 0;) {
            size_t length = left >= 258 + 3 || left == 258 ? 258
                            : left <= 10                   ? left
                                                           : std::min<size_t>(10, left - 3);
            w.FixedSymbol(length == 258 ? 285 : 257 + (unsigned)length - 3).FixedDistance(0);
            output->insert(output->end(), length, output->back());
            left -= length;
        }
        w.FixedSymbol(256);
        block.WriteHeader(w, false);
        block.Literal(w, 285);
        block.Distance(w, 0);
        if (w.BitCount() % 8 != 6)
            continue;
        output->insert(output->end(), 258, output->back());
        block.Literal(w, 'a');
        output->push_back('a');
        block.Literal(w, 256);
        w.Header(true, 0).Stored(Bytes(20, 'z'));
        output->insert(output->end(), 20, 'z');
        return w.Finish();
    }
}

// ---- Hand-built: codes of every length --------------------------------------

// A final dynamic block whose literal/length code and distance code each
// have one code of every length from 1 to 14 and two of 15: literals,
// lengths and distances whose codes lie past the fast path's wide tables
// (11 and 8 bits) are walked in the block's tables. Some thousands of
// symbols of every kind; a match reaches back only as far as there is
// output.
Bytes EveryCodeLength(Bytes *output) {
    static const unsigned literalSymbols[16] = {'a', 257, 'b', 'c', 285, 'd', 'e', 'f',
                                                'g', 'h', 'i', 'j', 'k', 'l', 256, 'm'};
    static const unsigned distanceBases[16] = {1,  2,  3,  4,  5,  7,  9,   13,
                                               17, 25, 33, 49, 65, 97, 129, 193};
    static const unsigned distanceExtra[16] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6};
    DynamicBlock block;
    block.literalLengths.assign(286, 0);
    block.distanceLengths.assign(16, 0);
    for (unsigned k = 0; k < 16; k++) {
        block.literalLengths[literalSymbols[k]] = k < 14 ? k + 1 : 15;
        block.distanceLengths[k] = k < 14 ? k + 1 : 15;
    }
    BitWriter w;
    block.WriteHeader(w, true);
    output->clear();
    uint32_t random = 12345;
    for (unsigned i = 0; i < 6000; i++) {
        random = random * 1103515245u + 12345u;
        unsigned symbol = literalSymbols[(random >> 8) % 16];
        unsigned d = (random >> 16) % 16;
        if (symbol == 256 || (symbol > 256 && distanceBases[d] > output->size()))
            symbol = 'a' + (random >> 20) % 13;
        block.Literal(w, symbol);
        if (symbol < 256) {
            output->push_back((uint8_t)symbol);
            continue;
        }
        unsigned length = symbol == 257 ? 3 : 258;
        block.Distance(w, d);
        w.Bits(0, distanceExtra[d]);
        for (unsigned n = 0; n < length; n++)
            output->push_back((*output)[output->size() - distanceBases[d]]);
    }
    block.Literal(w, 256);
    return w.Finish();
}

std::vector<Stream> HandBuiltStreams() {
    Bytes aOut, bOut, cOut;
    Bytes a = AbortFindsTheNextBlockHeld(&aOut);
    Bytes b = FlushFindsTheEndHeld(&bOut);
    Bytes c = EveryCodeLength(&cOut);
    return {Whole("abort finds the next block held", a, aOut, Framing::Plain),
            Whole("abort finds the next block held, zip", a, aOut, Framing::Zip),
            Whole("flush finds the end held", b, bOut, Framing::Plain),
            Whole("flush finds the end held, zip", b, bOut, Framing::Zip),
            Whole("every code length", c, cOut, Framing::Plain),
            Whole("every code length, zip", c, cOut, Framing::Zip)};
}

TEST_F(ExtractTrace, CodesOfEveryLengthDecodeToTheirOutput) {
    Bytes output;
    Bytes packed = EveryCodeLength(&output);
    for (Sink sink : {Sink::Memory, Sink::Writer}) {
        Outcome out = ExtractPacked(packed, output, Framing::Plain, sink);
        EXPECT_EQ(out.result, 0) << SinkName(sink);
        EXPECT_EQ(out.status, EXTRACT_OK) << SinkName(sink);
        EXPECT_TRUE(out.output == output) << SinkName(sink);
    }
}

// The two corners by themselves, with the outcome the careful decoder gives
// (reads as they come): result 0 and the checksum read, not an abort at a
// byte the careful decoder never fetched.
TEST_F(ExtractTrace, AbortBeforeABlockAlreadyHeldDecodesIt) {
    Bytes output;
    Stream s = Whole("", AbortFindsTheNextBlockHeld(&output), output, Framing::Plain);
    HFILE file = OpenBytes(s.file);
    Trace t = Run(s, file, Sink::Writer, false, {Inject::AbortInScreen, 1}, false);
    EXPECT_EQ(t.result, 0);
    EXPECT_EQ(t.status, EXTRACT_OK);
    EXPECT_EQ(t.calls, "S S W" + std::to_string(output.size() - 20) + " ")
        << "block 2 decoded, the loop stopped, the rest of the window written";
    EXPECT_EQ(t.position, (long)s.file.size()) << "the checksum read";
}

TEST_F(ExtractTrace, FlushThatStopsTheDecodeFindsTheEndOfBlockHeld) {
    Bytes output;
    Stream s = Whole("", FlushFindsTheEndHeld(&output), output, Framing::Plain);
    HFILE file = OpenBytes(s.file);
    struct {
        const char *what;
        Sink sink;
        Fault fault;
        uint8_t status;
    } cases[] = {
        {"the write fails", Sink::Writer, {Inject::FailWrite, 0}, EXTRACT_WRITEFAILED},
        {"the writer aborts", Sink::Writer, {Inject::AbortInWrite, 0}, EXTRACT_OK},
        {"the memory bound", Sink::Memory, {Inject::MemoryBound, 30000}, EXTRACT_BADDATA},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        Trace t = Run(s, file, c.sink, false, c.fault, false);
        EXPECT_EQ(t.result, 0);
        EXPECT_EQ(t.status, c.status);
        EXPECT_EQ(t.calls, c.sink == Sink::Writer ? "S S W32768 " : "S S ");
        EXPECT_EQ(t.position, (long)s.file.size()) << "the checksum read";
    }
}

// ---- The runs -----------------------------------------------------------------

struct Corpus {
    const char *name;
    std::vector<Stream> (*streams)();
};

const Corpus corpora[] = {{"valid", ValidStreams},
                          {"damaged", DamagedStreams},
                          {"followed", FollowedStreams},
                          {"peer_vectors", PeerStreams},
                          {"hand_built", HandBuiltStreams}};

class TraceCorpus : public ExtractTrace, public ::testing::WithParamInterface<size_t> {};

TEST_P(TraceCorpus, SameWhateverTheReadSizes) {
    for (const Stream &s : corpora[GetParam()].streams())
        CompareReadSizes(s);
}

INSTANTIATE_TEST_SUITE_P(Streams, TraceCorpus, ::testing::Range((size_t)0, std::size(corpora)),
                         [](const ::testing::TestParamInfo<size_t> &param) {
                             return std::string(corpora[param.param].name);
                         });

} // namespace
