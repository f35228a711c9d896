// The conformance vectors of other decoders' suites, in both framings, with
// the outcome their manifest states.
#include <fstream>
#include <iterator>
#include <sstream>

#include "extract_fixture.h"

namespace {

struct PeerCase {
    std::string name, file, expect;
    size_t outputSize = 0;
    uint32_t outputCrc = 0;
};

std::vector<PeerCase> ReadManifest() {
    std::ifstream manifest(std::string(DEFLATE_PEERS_DIR) + "/MANIFEST.tsv");
    std::vector<PeerCase> cases;
    std::string line;
    std::getline(manifest, line); // column names
    while (std::getline(manifest, line)) {
        std::vector<std::string> fields;
        std::stringstream row(line);
        for (std::string field; std::getline(row, field, '\t');)
            fields.push_back(field);
        if (fields.size() < 6)
            continue;
        PeerCase c{fields[0], fields[1], fields[3]};
        if (c.expect != "error") {
            c.outputSize = std::stoul(fields[4]);
            c.outputCrc = (uint32_t)std::stoul(fields[5], nullptr, 16);
        }
        cases.push_back(c);
    }
    return cases;
}

Bytes ReadFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST_F(ExtractTest, PeerVectorsGiveTheirStatedOutcome) {
    std::vector<PeerCase> cases = ReadManifest();
    ASSERT_EQ(cases.size(), 127u);
    for (const PeerCase &c : cases) {
        Bytes packed = ReadFile(std::string(DEFLATE_PEERS_DIR) + "/" + c.file);
        for (Framing framing : {Framing::Plain, Framing::Zip})
            for (Sink sink : {Sink::Memory, Sink::Writer}) {
                SCOPED_TRACE(::testing::Message()
                             << c.name << " (" << c.expect << "), " << FramingName(framing) << ", "
                             << SinkName(sink));
                FreeExtractBuffers(); // a fresh, zero-filled window
                ASSERT_EQ(InitExtractBuffers(), 0);
                installContext.extractStatus = EXTRACT_OK;
                installContext.abortFlag = 0;
                Bytes stored = Frame(framing, packed, c.outputCrc);
                Outcome out = ExtractStored(stored, framing, sink, c.outputSize + 65536);
                if (c.expect == "error") {
                    EXPECT_NE(out.result, 0);
                    EXPECT_EQ(out.status, EXTRACT_BADDATA);
                } else {
                    EXPECT_EQ(out.result, 0);
                    EXPECT_EQ(out.status, EXTRACT_OK);
                    EXPECT_EQ(out.output.size(), c.outputSize);
                    EXPECT_EQ(ZlibCrc(out.output), c.outputCrc);
                }
            }
    }
}

} // namespace
