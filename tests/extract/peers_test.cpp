// The conformance vectors of other decoders' suites, in both framings, with
// the outcome their manifest states.
#include "extract_fixture.h"

namespace {

TEST_F(ExtractTest, PeerVectorsGiveTheirStatedOutcome) {
    std::vector<PeerCase> cases = ReadPeerManifest();
    ASSERT_EQ(cases.size(), 127u);
    for (const PeerCase &c : cases) {
        Bytes packed = ReadPeerVector(c);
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
                    // A truncated stream whose last block the failed fills'
                    // 0xFF bytes complete ends with result 0 and fails by its
                    // checksum; every other one fails in the decoder.
                    EXPECT_EQ(out.status, EXTRACT_BADDATA);
                    EXPECT_TRUE(out.result != 0 || c.name == "peer-go-truncated-at-21");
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
