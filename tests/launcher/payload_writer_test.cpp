// The payload writer: header bytes, both framings, stream offsets, the slot.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "payload_writer.h"

namespace {

std::vector<uint8_t> LauncherImage(const char *path = LAUNCHER_PATH) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The top byte is made unsigned before its shift, since a byte of 0x80 or more moved up 24 bits
// does not fit an int. It also makes the whole result unsigned.
uint32_t Le32(const std::vector<uint8_t> &b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The worked example's header, field by field and byte by byte.
const uint8_t EXAMPLE_HEADER[PAYLOAD_HEADER_SIZE] = {
    0x28, 0x0a, 0x00, 0x00, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x01, 0xff, 0x6e, 0x1a, 0x00, 0x00, 0x98, 0x09, 0x00, 0x00, 0x36, 0xb9,
    0x00, 0x00, 0x8e, 0x47, 0x8f, 0x17, 0x00, 0x00, 0x00, 0x00};

// These values must stay in step with EXAMPLE_HEADER, which holds them little-endian: 6766 is
// 0x1A6E and stands there as 6e 1a 00 00, and -255 is the 16-bit 0xFF01, stored as 01 ff.
PayloadHeader ExampleFields() {
    PayloadHeader h{};
    h.flags = 0x0A28;
    h.gradientStart[2] = 255;
    h.gradientDelta[2] = -255;
    h.scriptSize = 6766;
    h.scriptPacked = 2456;
    h.enginePacked = 47414;
    h.headerSpare1 = 0x178F478E;
    return h;
}

// Both directions are held against the literal bytes, so a mistake made alike in encoding and
// decoding cannot cancel itself out.
TEST(PayloadHeader, WorkedExampleEncodesToItsBytes) {
    const auto bytes = EncodePayloadHeader(ExampleFields());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), EXAMPLE_HEADER));
    const PayloadHeader back = DecodePayloadHeader(EXAMPLE_HEADER);
    EXPECT_EQ(back.flags, 0x0A28);
    EXPECT_EQ(back.gradientStart[2], 255);
    EXPECT_EQ(back.gradientDelta[2], -255);
    EXPECT_EQ(back.scriptSize, 6766u);
    EXPECT_EQ(back.scriptPacked, 2456u);
    EXPECT_EQ(back.enginePacked, 47414u);
    EXPECT_EQ(back.headerSpare1, 0x178F478Eu);
    EXPECT_EQ(back.headerSpare2, 0u);
}

// The fields sit at the ends of their signed and unsigned ranges, where a wrong sign extension or
// a narrowed type would show. Comparing the two encodings covers the whole header at once.
TEST(PayloadHeader, ExtremeValuesRoundTrip) {
    PayloadHeader h{};
    h.flags = 0xFFFF;
    h.gradientStart[0] = -32768;
    h.gradientStart[1] = 32767;
    h.gradientDelta[2] = -1;
    h.scriptSize = 0xFFFFFFFF;
    h.headerSpare2 = 0x80000001;
    const auto bytes = EncodePayloadHeader(h);
    const PayloadHeader back = DecodePayloadHeader(bytes.data());
    EXPECT_EQ(EncodePayloadHeader(back), bytes);
}

TEST(PayloadLayout, WorkedExampleStreamOffsets) {
    // Stand-ins of the example's lengths: 2452 and 47410 bytes of Deflate data.
    const std::vector<uint8_t> scriptData(2452, 0xAA), engineData(47410, 0x55);
    // Plain framing adds four bytes of CRC-32 behind the data, so 2452 becomes 2456 and 47410
    // becomes 47414, the packed sizes in ExampleFields.
    const auto script = FrameStream(scriptData, 0x66D30A49, 6766, false);
    const auto engine = FrameStream(engineData, 0x91EC2809, 85504, false);
    ASSERT_EQ(script.size(), 2456u);
    ASSERT_EQ(engine.size(), 47414u);

    // The offsets checked below add up from here: 0x3C00 plus the 34-byte header is 0x3C22, plus
    // 2456 is 0x45BA, plus 47414 is 0xFEF0. Each CRC lies in the four bytes before its stream's
    // end.
    std::vector<uint8_t> file(0x3C00, 0);
    const auto header = EncodePayloadHeader(ExampleFields());
    file.insert(file.end(), header.begin(), header.end());
    file.insert(file.end(), script.begin(), script.end());
    file.insert(file.end(), engine.begin(), engine.end());
    EXPECT_EQ(file.size(), 0xFEF0u) << "stream 2 ends where the engine's streams begin";
    EXPECT_EQ(file[0x3C22], 0xAA) << "stream 1 right behind the header";
    EXPECT_EQ(Le32(file, 0x45BA - 4), 0x66D30A49u) << "its CRC-32 closes it";
    EXPECT_EQ(file[0x45BA], 0x55) << "stream 2 right behind stream 1";
    EXPECT_EQ(Le32(file, 0xFEF0 - 4), 0x91EC2809u);
}

TEST(Framing, ZipLocalHeaderFields) {
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
    const auto framed = FrameStream(data, 0xDEADBEEF, 77, true, "ENGINE.DLL");
    // That is 30 bytes of fixed header, 10 of name and 5 of data, with nothing behind the data: in
    // zip framing the CRC stands in the header, at offset 14.
    ASSERT_EQ(framed.size(), ZIP_LOCAL_HEADER_SIZE + 10 + data.size());
    EXPECT_EQ(Le32(framed, 0), 0x04034B50u);
    EXPECT_EQ(framed[8], 8) << "Deflate";
    EXPECT_EQ(Le32(framed, 14), 0xDEADBEEFu);
    EXPECT_EQ(Le32(framed, 18), data.size());
    EXPECT_EQ(Le32(framed, 22), 77u);
    // The reader needs the name's length to find the data, which here begins at 30 + 10 = 40.
    EXPECT_EQ(framed[26] | framed[27] << 8, 10);
    EXPECT_EQ(framed[28] | framed[29] << 8, 0) << "no extra field: the reader does not skip one";
    EXPECT_EQ(std::string(framed.begin() + 30, framed.begin() + 40), "ENGINE.DLL");
    EXPECT_TRUE(std::equal(data.begin(), data.end(), framed.begin() + 40));
}

// zlib's own inflate as the oracle of what PackStream wrote.
std::vector<uint8_t> RawInflate(const uint8_t *data, size_t size, size_t expected) {
    // The spare byte leaves room for a stream that yields one byte too many. It then still ends
    // normally, and the longer result fails the caller's comparison. It also gives the empty case
    // a real output buffer.
    std::vector<uint8_t> out(expected + 1);
    z_stream z{};
    // Negative window bits make zlib expect bare Deflate data, with no zlib header or checksum
    // around it.
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = const_cast<Bytef *>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u) << "the stored length is exact";
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

TEST(Framing, PackedStreamsInflateBackInBothFramings) {
    std::vector<uint8_t> data(100000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>((i * i) >> 7);
    const struct {
        const char *what;
        std::vector<uint8_t> input;
        int level;
    } cases[] = {{"empty", {}, 9}, {"large, level 9", data, 9}, {"stored, level 0", data, 0}};
    // Empty input still has to give a complete Deflate stream, and level 0 gives stored blocks, so
    // 100000 bytes must be split over several of them.
    for (const auto &c : cases) {
        const auto plain = PackStream(c.input, false, c.level);
        ASSERT_GE(plain.size(), PLAIN_TRAILER_SIZE) << c.what;
        // The last four bytes are the CRC trailer and are kept from inflate, whose check for
        // leftover input would fail on them.
        EXPECT_EQ(RawInflate(plain.data(), plain.size() - 4, c.input.size()), c.input) << c.what;
        EXPECT_EQ(Le32(plain, plain.size() - 4),
                  crc32(0, c.input.data(), static_cast<uInt>(c.input.size())))
            << c.what;
        const auto zip = PackStream(c.input, true, c.level, 0, "X");
        // Zip framing swaps the 4-byte trailer for the 30-byte header and the one-byte name "X",
        // so the same Deflate data starts at 31 and runs to the end.
        EXPECT_EQ(zip.size(), plain.size() - 4 + ZIP_LOCAL_HEADER_SIZE + 1) << c.what;
        EXPECT_EQ(RawInflate(zip.data() + 31, zip.size() - 31, c.input.size()), c.input) << c.what;
    }
}

TEST(PayloadSlot, FoundThroughTheSectionHeaders) {
    std::vector<uint8_t> image = LauncherImage();
    const auto slot = FindPayloadSlot(image);
    ASSERT_TRUE(slot.has_value());
    EXPECT_EQ(Le32(image, *slot), 0u) << "the launcher is built with an empty slot";
    const std::vector<uint8_t> before = image;
    ASSERT_TRUE(WritePayloadSlot(image, 0x12345678));
    EXPECT_EQ(Le32(image, *slot), 0x12345678u);
    // The count of four is exact because the slot was zero and no byte of 0x12345678 is zero. A
    // value with a zero byte would change fewer.
    size_t changed = 0;
    for (size_t i = 0; i < image.size(); ++i)
        changed += image[i] != before[i];
    EXPECT_EQ(changed, 4u);
}

// The launcher as it ships (stripped): only what the loader reads stays,
// with the slot and the debug link; the build's plain one keeps its symbols.
TEST(PayloadSlot, FoundAfterTheSectionTableIsTrimmed) {
    const std::vector<uint8_t> launcher = LauncherImage(CARRIED_LAUNCHER_PATH);
    std::vector<uint8_t> image = launcher;
    ASSERT_TRUE(TrimElfSectionTable(image));
    EXPECT_LT(image.size(), launcher.size());
    const auto slot = FindPayloadSlot(image);
    ASSERT_TRUE(slot.has_value());
    EXPECT_EQ(slot, FindPayloadSlot(launcher));
    // The program headers and segments, up to the slot, byte for byte (the
    // ELF header changes where it says where the table is).
    EXPECT_TRUE(
        std::equal(image.begin() + 0x40, image.begin() + *slot + 4, launcher.begin() + 0x40));
    const std::string text(image.begin(), image.end());
    EXPECT_EQ(text.find(".dynsym"), std::string::npos);
    EXPECT_NE(text.find(".gnu_debuglink"), std::string::npos);
    // Trimmed again, nothing more goes. Left alone: the plain build, a PE
    // image, a damaged table.
    std::vector<uint8_t> again = image;
    ASSERT_TRUE(TrimElfSectionTable(again));
    EXPECT_EQ(again, image);
    std::vector<uint8_t> plain = LauncherImage();
    std::vector<uint8_t> noTable = launcher;
    std::fill(noTable.begin() + 0x28, noTable.begin() + 0x30, 0xFF);
    std::vector<uint8_t> pe(4096, 0);
    pe[0] = 'M';
    pe[1] = 'Z';
    for (std::vector<uint8_t> *left : {&plain, &noTable, &pe}) {
        const std::vector<uint8_t> before = *left;
        EXPECT_FALSE(TrimElfSectionTable(*left));
        EXPECT_EQ(*left, before);
    }
}

// Each case spoils one thing the search depends on. Both functions must refuse it, and the writer
// must leave the image as it was.
TEST(PayloadSlot, RefusedWhereThereIsNone) {
    const std::vector<uint8_t> launcher = LauncherImage();
    std::vector<uint8_t> renamed = launcher;
    const char name[] = ".payload_slot";
    // The terminating zero is left out of the search, so only the 13 characters of the name have
    // to match.
    auto at = std::search(renamed.begin(), renamed.end(), name, name + sizeof name - 1);
    ASSERT_NE(at, renamed.end());
    at[1] = 'q';
    std::vector<uint8_t> bigEndian = launcher;
    // Byte 5 of an ELF file names its byte order, and 2 means big-endian.
    bigEndian[5] = 2;
    std::vector<uint8_t> noSectionTable = launcher;
    // In a 64-bit ELF header these eight bytes are the offset of the section table. With all bits
    // set, adding a size to it wraps around, so a bounds check done by plain addition would be
    // fooled.
    std::fill(noSectionTable.begin() + 0x28, noSectionTable.begin() + 0x30, 0xFF);
    const struct {
        const char *what;
        std::vector<uint8_t> image;
    } cases[] = {
        {"empty", {}},
        {"not ELF", std::vector<uint8_t>(4096, 'x')},
        {"cut after the ELF header", std::vector<uint8_t>(launcher.begin(), launcher.begin() + 64)},
        {"cut before the section headers",
         std::vector<uint8_t>(launcher.begin(), launcher.end() - 64)},
        {"no section of that name", renamed},
        {"big-endian", bigEndian},
        {"section table past the end", noSectionTable},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(FindPayloadSlot(c.image).has_value()) << c.what;
        std::vector<uint8_t> copy = c.image;
        EXPECT_FALSE(WritePayloadSlot(copy, 1)) << c.what;
        EXPECT_EQ(copy, c.image) << c.what << ": left unchanged";
    }
}

} // namespace
