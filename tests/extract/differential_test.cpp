// Valid streams from zlib decode byte for byte to their input, with the
// stored CRC-32 accepted: many kinds and sizes of input, every level and
// strategy, both framings, both sinks, short reads and a disk change.
#include <zlib.h>

#include "extract_fixture.h"

namespace {

// Text, binary and random stretches, several MB.
Bytes Mixed(size_t size) {
    Bytes out;
    for (uint32_t i = 0; out.size() < size; i++) {
        Bytes part = i % 3 == 0   ? SampleText(300000)
                     : i % 3 == 1 ? SampleBinary(400000)
                                  : SampleRandom(50000, i);
        out.insert(out.end(), part.begin(), part.end());
    }
    out.resize(size);
    return out;
}

struct Config {
    int level;
    int strategy;
};

const Config allConfigs[] = {{0, Z_DEFAULT_STRATEGY},
                             {1, Z_DEFAULT_STRATEGY},
                             {2, Z_DEFAULT_STRATEGY},
                             {3, Z_DEFAULT_STRATEGY},
                             {4, Z_DEFAULT_STRATEGY},
                             {5, Z_DEFAULT_STRATEGY},
                             {6, Z_DEFAULT_STRATEGY},
                             {7, Z_DEFAULT_STRATEGY},
                             {8, Z_DEFAULT_STRATEGY},
                             {9, Z_DEFAULT_STRATEGY},
                             {6, Z_FILTERED},
                             {6, Z_HUFFMAN_ONLY},
                             {6, Z_RLE},
                             {6, Z_FIXED},
                             {1, Z_FIXED},
                             {9, Z_HUFFMAN_ONLY}};

struct Input {
    const char *name;
    Bytes (*make)();
    size_t configs; // how many level/strategy choices, taken in rotation
};

const Input inputs[] = {
    {"empty", [] { return Bytes(); }, std::size(allConfigs)},
    {"one_byte", [] { return Bytes{'x'}; }, std::size(allConfigs)},
    {"text", [] { return SampleText(100000); }, 6},
    {"binary", [] { return SampleBinary(150000); }, 6},
    {"random", [] { return SampleRandom(70000, 1); }, 6},
    {"long_runs", [] { return SampleRuns(200000); }, 6},
    {"one_window", [] { return SampleText(32768); }, 6},
    {"two_windows", [] { return SampleBinary(65536); }, 6},
    {"three_windows_of_zeros", [] { return Bytes(3 * 32768, 0); }, 6},
    {"several_MB", [] { return Mixed(3 << 20); }, 2},
};

class ZlibStreams : public ExtractTest, public ::testing::WithParamInterface<size_t> {};

// Each input takes its share of the level/strategy table in rotation, and
// each choice one framing and sink in rotation; the first choice runs in all
// four.
TEST_P(ZlibStreams, DecodeToTheirInput) {
    const Input &input = inputs[GetParam()];
    Bytes data = input.make();
    for (size_t c = 0; c < input.configs; c++) {
        const Config &config = allConfigs[(GetParam() * 7 + c) % std::size(allConfigs)];
        Bytes packed = ZlibDeflate(data, config.level, config.strategy);
        for (unsigned combination = 0; combination < 4; combination++) {
            if (c != 0 && combination != (c + GetParam()) % 4)
                continue;
            Framing framing = combination & 1 ? Framing::Zip : Framing::Plain;
            Sink sink = combination & 2 ? Sink::Writer : Sink::Memory;
            SCOPED_TRACE(::testing::Message()
                         << "level " << config.level << ", strategy " << config.strategy << ", "
                         << FramingName(framing) << ", " << SinkName(sink));
            Outcome out = ExtractPacked(packed, data, framing, sink);
            ASSERT_EQ(out.result, 0);
            ASSERT_EQ(out.status, EXTRACT_OK);
            ASSERT_TRUE(out.output == data);
            ASSERT_EQ(streamCrc, ZlibCrc(data));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, ZlibStreams, ::testing::Range((size_t)0, std::size(inputs)),
                         [](const ::testing::TestParamInfo<size_t> &param) {
                             return std::string(inputs[param.param].name);
                         });

TEST_F(ExtractTest, WriterGetsFullWindowsThenTheRest) {
    struct {
        size_t size;
        size_t pieces;
    } cases[] = {{3 * 32768 + 5, 4}, {2 * 32768, 2}, {32767, 1}, {1, 1}};
    for (auto c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size << " bytes");
        Bytes data = SampleText(c.size);
        Outcome out = ExtractPacked(ZlibDeflate(data, 6, Z_DEFAULT_STRATEGY), data, Framing::Plain,
                                    Sink::Writer);
        ASSERT_EQ(out.result, 0);
        ASSERT_EQ(writerPieces.size(), c.pieces);
        for (size_t i = 0; i + 1 < c.pieces; i++)
            EXPECT_EQ(writerPieces[i].size(), 32768u);
        EXPECT_EQ(writerPieces.back().size(), c.size - 32768 * (c.pieces - 1));
    }
}

unsigned sizerState;
UINT RandomReadSize(UINT requested) {
    sizerState = sizerState * 1103515245u + 12345u;
    UINT size = (UINT)(1 + (sizerState >> 8) % 3000);
    return size < requested ? size : requested;
}

TEST_F(ExtractTest, ShortReadsChangeNothing) {
    for (const Input &input : inputs) {
        if (input.configs == 2)
            continue; // the several MB
        Bytes data = input.make();
        Bytes packed = ZlibDeflate(data, 6, Z_DEFAULT_STRATEGY);
        for (Framing framing : {Framing::Plain, Framing::Zip}) {
            SCOPED_TRACE(::testing::Message() << input.name << ", " << FramingName(framing));
            sizerState = 42;
            TestSetReadSizer(RandomReadSize);
            Outcome out = ExtractPacked(packed, data, framing, Sink::Writer);
            TestSetReadSizer(nullptr);
            ASSERT_EQ(out.result, 0);
            ASSERT_EQ(out.status, EXTRACT_OK);
            ASSERT_TRUE(out.output == data);
        }
    }
}

// The disk change: the first file ends part-way through the packed data; the
// prompt opens the second, which holds the rest (and the plain CRC-32).
HFILE secondDisk;
unsigned prompts;
uint16_t SwitchDisk(uint32_t, uint16_t) {
    // The rest starts at offset 0 of the second file; a later prompt (a
    // look-ahead past the end) finds it where the reader left it.
    if (prompts++ == 0)
        installContext.readBias = installContext.readPos;
    installContext.hPayload = secondDisk;
    return 0;
}

TEST_F(ExtractTest, DiskChangeMidStreamChangesNothing) {
    for (const Input &input : inputs) {
        Bytes data = input.make();
        if (data.size() < 1000 || data.size() > 1000000)
            continue;
        Bytes packed = ZlibDeflate(data, 9, Z_DEFAULT_STRATEGY);
        for (Framing framing : {Framing::Plain, Framing::Zip}) {
            SCOPED_TRACE(::testing::Message() << input.name << ", " << FramingName(framing));
            Bytes stored = Frame(framing, packed, ZlibCrc(data));
            size_t cut = stored.size() - packed.size() / 2 - (framing == Framing::Plain ? 4 : 0);
            HFILE first = OpenBytes(Bytes(stored.begin(), stored.begin() + (long)cut));
            secondDisk = OpenBytes(Bytes(stored.begin() + (long)cut, stored.end()));
            installContext.readPos = 1000;
            prompts = 0;
            diskPromptProc = SwitchDisk;
            Outcome out =
                Extract(first, (uint32_t)stored.size(), framing, Sink::Memory, data.size() + 1);
            diskPromptProc = nullptr;
            ASSERT_EQ(out.result, 0);
            ASSERT_EQ(out.status, EXTRACT_OK);
            ASSERT_TRUE(out.output == data);
            EXPECT_GE(prompts, 1u); // a look-ahead past the end may prompt again
            EXPECT_EQ(installContext.readPos, 1000 + packed.size());
        }
    }
}

} // namespace
