/*
 * Builds test input and runs it through the extractor, handing back what came out. Sample bytes
 * are compressed by zlib, framed as a stored stream, written to a temporary file and given to
 * ExtractStream; the output is then collected from a memory block or from the pieces the recording
 * writer kept. The extractor and its sinks are steered through globals such as installContext,
 * fileWriteProc and memoryOutLimit, so SetUp has to put them back before a test starts.
 */
#include "extract_fixture.h"

#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

const char *FramingName(Framing framing) {
    return framing == Framing::Plain ? "plain" : "zip";
}

const char *SinkName(Sink sink) {
    return sink == Sink::Memory ? "memory" : "writer";
}

static uint32_t lcgState;
// The state wraps modulo 2^32. The low 8 bits are dropped because they repeat after short periods
// in such a generator: the lowest one merely alternates. Samplers seed lcgState first, so their
// output does not depend on earlier calls.
static uint32_t Next() {
    lcgState = lcgState * 1103515245u + 12345u;
    return lcgState >> 8;
}

Bytes SampleRandom(size_t size, uint32_t seed) {
    lcgState = seed;
    Bytes out(size);
    for (uint8_t &byte : out)
        byte = (uint8_t)Next();
    return out;
}

Bytes SampleText(size_t size) {
    static const char *words[] = {"install ", "the ", "files ", "window ", "disk ", "setup ",
                                  "program ", "of ",  "and ",   "to ",     "a\n",   "Windows. "};
    lcgState = 7;
    Bytes out;
    while (out.size() < size) {
        const char *w = words[Next() % 12];
        out.insert(out.end(), w, w + strlen(w));
    }
    // The last word usually overshoots, so the text may end in the middle of one.
    out.resize(size);
    return out;
}

Bytes SampleRuns(size_t size) {
    lcgState = 3;
    Bytes out;
    while (out.size() < size)
        out.insert(out.end(), 1 + Next() % 3000, (uint8_t)Next());
    out.resize(size);
    return out;
}

Bytes SampleBinary(size_t size) {
    // Read once per process and kept, at most 1 MiB of it.
    static const Bytes program = [] {
        std::ifstream file("/proc/self/exe", std::ios::binary);
        Bytes head(1 << 20);
        file.read(reinterpret_cast<char *>(head.data()), (std::streamsize)head.size());
        // A program shorter than the buffer must not leave a tail of zeros in the sample.
        head.resize((size_t)file.gcount());
        return head;
    }();
    Bytes out;
    while (out.size() < size)
        out.insert(out.end(), program.begin(), program.end());
    out.resize(size);
    return out;
}

std::vector<PeerCase> ReadPeerManifest() {
    std::ifstream manifest(std::string(DEFLATE_PEERS_DIR) + "/MANIFEST.tsv");
    std::vector<PeerCase> cases;
    std::string line;
    std::getline(manifest, line); // column names
    while (std::getline(manifest, line)) {
        std::vector<std::string> fields;
        std::stringstream row(line);
        for (std::string field; std::getline(row, field, '\t');)
            fields.push_back(field);
        // Blank lines and short rows are skipped. getline yields no field after a final tab, so a
        // row whose sixth column is empty counts as five fields and is dropped too.
        if (fields.size() < 6)
            continue;
        PeerCase c{fields[0], fields[1], fields[3]};
        // An "error" row keeps size and CRC 0. Its columns are not parsed, since std::stoul throws
        // on text that is no number.
        if (c.expect != "error") {
            c.outputSize = std::stoul(fields[4]);
            c.outputCrc = (uint32_t)std::stoul(fields[5], nullptr, 16);
        }
        cases.push_back(c);
    }
    return cases;
}

Bytes ReadPeerVector(const PeerCase &peer) {
    std::ifstream file(std::string(DEFLATE_PEERS_DIR) + "/" + peer.file, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

Bytes ZlibDeflate(const Bytes &data, int level, int strategy) {
    z_stream z{};
    // Negative window bits ask zlib for raw Deflate, without its header and trailer; 15 gives the
    // full 32 KB window.
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    // With room for the worst case, a single deflate call with Z_FINISH reaches the end of the
    // stream.
    Bytes out(deflateBound(&z, data.size()) + 16);
    z.next_in = const_cast<Bytef *>(data.data());
    z.avail_in = (uInt)data.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

uint32_t ZlibCrc(const Bytes &data) {
    return (uint32_t)crc32(0, data.data(), (uInt)data.size());
}

// Low byte first, and higher bytes that do not fit are dropped: 0x04034B50 in 4 bytes becomes 50
// 4B 03 04.
static void PutLe(Bytes &out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; i++)
        out.push_back((uint8_t)(value >> (8 * i)));
}

Bytes Frame(Framing framing, const Bytes &packed, uint32_t crc, const std::string &name,
            uint16_t extraLength) {
    Bytes out;
    if (framing == Framing::Plain) {
        out = packed;
        PutLe(out, crc, 4);
        return out;
    }
    PutLe(out, 0x04034B50, 4); // local file header signature
    PutLe(out, 20, 2);         // version needed
    PutLe(out, 0, 2);          // flags
    PutLe(out, 8, 2);          // method: deflate
    PutLe(out, 0, 4);          // time and date
    PutLe(out, crc, 4);
    PutLe(out, (uint32_t)packed.size(), 4);
    PutLe(out, 0, 4); // unpacked size: not used
    PutLe(out, (uint32_t)name.size(), 2);
    // Only the length field is written. A caller that wants extra bytes present puts them at the
    // front of `packed`. The fixed fields up to here take 30 bytes.
    PutLe(out, extraLength, 2);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

std::vector<Bytes> writerPieces;
int writerFailAt = -1;
uint16_t writerFailWith = 0;

uint16_t RecordingWriter(uint32_t, const uint8_t *bytes, uint16_t count) {
    // The index is taken before the piece is stored, and a refused piece is stored as well: with
    // writerFailAt 1, a failing run that stops there leaves two pieces.
    int call = (int)writerPieces.size();
    writerPieces.emplace_back(bytes, bytes + count);
    if (writerFailAt >= 0 && call >= writerFailAt)
        return writerFailWith;
    return count;
}

void ExtractTest::SetUp() {
    // The reset comes before InitExtractBuffers, so the buffers belong to the fresh platform state
    // and its call counts.
    TestResetPlatform(64, 48, 8);
    installContext = InstallContext{};
    updateScreenProc = nullptr;
    diskPromptProc = nullptr;
    fileWriteProc = DefaultFileWrite;
    memoryOutLimit = nullptr;
    writerPieces.clear();
    writerFailAt = -1;
    writerFailWith = 0;
    ASSERT_EQ(InitExtractBuffers(), 0);
}

void ExtractTest::TearDown() {
    FreeExtractBuffers();
    for (HFILE file : openFiles)
        _lclose(file);
    for (const std::string &path : paths)
        unlink(path.c_str());
    TestResetPlatform(64, 48, 8);
}

HFILE ExtractTest::OpenBytes(const Bytes &bytes) {
    const char *dir = getenv("TMPDIR");
    std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/extract-test-XXXXXX";
    // mkstemp replaces the X's in place, so `path` holds the real file name from here on.
    int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    close(fd);
    paths.push_back(path);
    // Opening the file anew starts at position 0 and gives a handle of the platform layer, which
    // the extractor reads through. Tests reopen the file in another mode by way of paths.back().
    HFILE file = _lopen(path.c_str(), OF_READ);
    EXPECT_NE(file, HFILE_ERROR);
    openFiles.push_back(file);
    return file;
}

// extractStatus is left as the caller set it, because an earlier failure changes how a stream is
// handled. A test that extracts repeatedly resets it itself.
Outcome ExtractTest::Extract(HFILE hFile, uint32_t length, Framing framing, Sink sink,
                             size_t memorySize) {
    installContext.payloadFlags = framing == Framing::Zip ? PF_ZIPFRAMES : 0;
    writerPieces.clear();
    // A sink without a bound of its own is bounded by its block's end, as
    // the launcher bounds its script's block.
    bool bound = sink == Sink::Memory && memoryOutLimit == nullptr;
    if (sink == Sink::Memory) {
        // Deflate expands by at most about 1032 to 1, so 1100 times the stored length is enough
        // when no size is given: 10 stored bytes get 11000 + 65536 = 76536.
        memoryBlock.assign(memorySize != 0 ? memorySize : (size_t)length * 1100 + 65536, 0);
        installContext.memoryOut = memoryBlock.data();
        if (bound)
            memoryOutLimit = memoryBlock.data() + memoryBlock.size();
    } else {
        installContext.memoryOut = nullptr;
        fileWriteProc = RecordingWriter;
    }
    Outcome outcome;
    outcome.result = ExtractStream(hFile, 0x1234, length);
    outcome.status = installContext.extractStatus;
    // Left in place, the limit would point into this block, and the next call would take it for a
    // bound set by the test.
    if (bound)
        memoryOutLimit = nullptr;
    // The extractor advances memoryOut as it delivers, so the output runs from the block's start
    // to that pointer.
    if (sink == Sink::Memory)
        outcome.output.assign(memoryBlock.data(), installContext.memoryOut);
    else
        for (const Bytes &piece : writerPieces)
            outcome.output.insert(outcome.output.end(), piece.begin(), piece.end());
    return outcome;
}

Outcome ExtractTest::ExtractStored(const Bytes &stored, Framing framing, Sink sink,
                                   size_t memorySize) {
    HFILE file = OpenBytes(stored);
    return Extract(file, (uint32_t)stored.size(), framing, sink, memorySize);
}

Outcome ExtractTest::ExtractPacked(const Bytes &packed, const Bytes &original, Framing framing,
                                   Sink sink) {
    return ExtractStored(Frame(framing, packed, ZlibCrc(original)), framing, sink,
                         original.size() + 65536);
}
