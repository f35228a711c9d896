// Shared by the extractor's tests: a fresh extractor per test, payload files
// on disk, the two framings, the two sinks and zlib as the oracle.
#ifndef TESTS_EXTRACT_EXTRACT_FIXTURE_H
#define TESTS_EXTRACT_EXTRACT_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "extract_internal.h"
#include "platform_testing.h"

using Bytes = std::vector<uint8_t>;

enum class Framing { Plain, Zip };
enum class Sink { Memory, Writer };

const char *FramingName(Framing framing);
const char *SinkName(Sink sink);

// Sample data, the same for the same arguments: words of text, the start of
// the running test program repeated, noise, and runs of one byte.
Bytes SampleText(size_t size);
Bytes SampleBinary(size_t size);
Bytes SampleRandom(size_t size, uint32_t seed);
Bytes SampleRuns(size_t size);

// The conformance vectors of other decoders' suites, as their manifest lists
// them: the expected outcome ("ok" or "error") and, when it is ok, the size
// and CRC-32 of the output.
struct PeerCase {
    std::string name, file, expect;
    size_t outputSize = 0;
    uint32_t outputCrc = 0;
};
std::vector<PeerCase> ReadPeerManifest();
Bytes ReadPeerVector(const PeerCase &peer);

// Raw Deflate from zlib; strategy is one of zlib's Z_* strategies.
Bytes ZlibDeflate(const Bytes &data, int level, int strategy);
uint32_t ZlibCrc(const Bytes &data);

// The stored form of a stream: packed data + CRC-32 (plain), or a ZIP local
// header + name + packed data.
Bytes Frame(Framing framing, const Bytes &packed, uint32_t crc, const std::string &name = "f",
            uint16_t extraLength = 0);

struct Outcome {
    uint16_t result;
    uint8_t status;
    Bytes output;
};

// Every write the writer sink received, in order.
extern std::vector<Bytes> writerPieces;
// The writer sink: records the piece; from the failAt-th call on (0-based,
// -1 never) it returns `failWith` instead of the count.
uint16_t RecordingWriter(uint32_t target, const uint8_t *bytes, uint16_t count);
extern int writerFailAt;
extern uint16_t writerFailWith;

class ExtractTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A file holding `bytes`, opened for reading; closed at the end.
    HFILE OpenBytes(const Bytes &bytes);
    // Extracts one stream of `length` stored bytes from hFile's position.
    Outcome Extract(HFILE hFile, uint32_t length, Framing framing, Sink sink,
                    size_t memorySize = 0);
    // Writes `stored` to a file and extracts it whole.
    Outcome ExtractStored(const Bytes &stored, Framing framing, Sink sink, size_t memorySize = 0);
    // Frames `packed` with the CRC of `original` and extracts it.
    Outcome ExtractPacked(const Bytes &packed, const Bytes &original, Framing framing, Sink sink);

    std::vector<HFILE> openFiles;
    std::vector<std::string> paths;
    Bytes memoryBlock;
};

#endif
