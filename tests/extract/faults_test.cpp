// Failures injected through the platform: allocations, reads and writes.
#include <zlib.h>

#include "extract_fixture.h"

namespace {

// A GlobalAlloc made to fail still counts as a call, so it adds one that no GlobalFree takes away.
unsigned LiveBlocks() {
    return TestCallCount("GlobalAlloc") - TestCallCount("GlobalFree");
}

// Begins "word0\nword1 word2 ". The numbers repeat every 97 words and the line breaks every 7, so
// the whole text repeats after 679 words, or 4683 bytes, and compresses well.
Bytes SomeText(size_t size) {
    Bytes out;
    for (size_t i = 0; out.size() < size; i++) {
        std::string word = "word" + std::to_string(i % 97) + (i % 7 == 0 ? "\n" : " ");
        out.insert(out.end(), word.begin(), word.end());
    }
    out.resize(size);
    return out;
}

TEST_F(ExtractTest, FailedBufferAllocationLeavesNothingAndFailsEveryStream) {
    // `skip` is the number of calls that succeed before the failing one, so each of the first four
    // allocations and locks fails in turn.
    struct {
        TestFault fault;
        unsigned skip;
    } cases[] = {{TEST_FAULT_GLOBALALLOC, 0}, {TEST_FAULT_GLOBALALLOC, 1},
                 {TEST_FAULT_GLOBALALLOC, 2}, {TEST_FAULT_GLOBALALLOC, 3},
                 {TEST_FAULT_GLOBALLOCK, 0},  {TEST_FAULT_GLOBALLOCK, 1},
                 {TEST_FAULT_GLOBALLOCK, 2},  {TEST_FAULT_GLOBALLOCK, 3}};
    for (auto c : cases) {
        SCOPED_TRACE(::testing::Message() << "fault " << c.fault << " after " << c.skip);
        // The buffers SetUp made are freed before the reset, so that the counts below cover only
        // the failing attempt. From the second case on, this runs after a failed
        // InitExtractBuffers.
        FreeExtractBuffers();
        TestResetPlatform(64, 48, 8);
        TestFailCall(c.fault, c.skip, 1);
        EXPECT_NE(InitExtractBuffers(), 0);
        // The failed GlobalAlloc is counted too.
        EXPECT_EQ(LiveBlocks(), c.fault == TEST_FAULT_GLOBALALLOC ? 1u : 0u)
            << "nothing stays allocated";
        installContext.extractStatus = EXTRACT_OK;
        Bytes data = {'x'};
        HFILE file = OpenBytes(Frame(Framing::Plain, ZlibDeflate(data, 6, 0), ZlibCrc(data)));
        // The length must exceed the 4 checksum bytes, because a plain stream of length 4 returns
        // 0 without decoding.
        EXPECT_EQ(ExtractStream(file, 0, 10), INFLATE_NOMEMORY);
        EXPECT_EQ(installContext.extractStatus, EXTRACT_BADDATA);
        EXPECT_EQ(TestCallCount("_lread"), 0u) << "no decode runs";
    }
}

TEST_F(ExtractTest, BlocksAllocateNothing) {
    // The tables go into space made with the buffers: decoding many blocks
    // of both Huffman kinds calls no allocator.
    Bytes data = SomeText(200000);
    // zlib chooses dynamic codes for this text by default, while Z_FIXED rules them out.
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
        SCOPED_TRACE(::testing::Message() << "strategy " << strategy);
        Bytes packed = ZlibDeflate(data, 6, strategy);
        HFILE file = OpenBytes(Frame(Framing::Plain, packed, ZlibCrc(data)));
        unsigned before = TestCallCount("GlobalAlloc");
        installContext.memoryOut = nullptr;
        fileWriteProc = RecordingWriter;
        EXPECT_EQ(ExtractStream(file, 0, (uint32_t)packed.size() + 4), 0);
        EXPECT_EQ(installContext.extractStatus, EXTRACT_OK);
        EXPECT_EQ(TestCallCount("GlobalAlloc"), before);
    }
}

TEST_F(ExtractTest, FailedWriteThroughDefaultFileWrite) {
    Bytes data = SomeText(100000);
    Bytes packed = ZlibDeflate(data, 6, Z_DEFAULT_STRATEGY);
    HFILE in = OpenBytes(Frame(Framing::Plain, packed, ZlibCrc(data)));
    HFILE out = OpenBytes({});
    _lclose(out);
    // OpenBytes opens for reading only, so the empty file is closed and opened again by its path
    // for writing.
    out = _lopen(paths.back().c_str(), OF_WRITE);
    openFiles.push_back(out);
    // The first write succeeds and the second fails. The 100000 bytes outgrow the 32 KB window, so
    // the output takes more than one write.
    TestFailCall(TEST_FAULT_LWRITE, 1, 1);
    installContext.memoryOut = nullptr;
    fileWriteProc = DefaultFileWrite;
    // DefaultFileWrite takes the handle from the low word of the target; the inner cast keeps the
    // sign of the handle out of the high word. The result is INFLATE_INCOMPLETE because the abort
    // flag set by the failed write stops the decoder at the next byte it fetches.
    EXPECT_EQ(ExtractStream(in, (uint32_t)(uint16_t)out, (uint32_t)packed.size() + 4),
              INFLATE_INCOMPLETE);
    EXPECT_EQ(installContext.extractStatus, EXTRACT_WRITEFAILED);
    EXPECT_EQ(installContext.abortFlag, 1);
}

// The last fill's read leaves the checksum behind it for a read of its own.
UINT ChecksumApart(UINT requested) {
    // With 1000 packed bytes left, a request for 1004 is cut to 1000, and the 4 checksum bytes
    // stay in the file.
    return packedRemaining <= INPUT_READ_SIZE && requested == packedRemaining + 4 ? requested - 4
                                                                                  : requested;
}

TEST_F(ExtractTest, FailedReads) {
    Bytes data = SomeText(50000);
    Bytes packed = ZlibDeflate(data, 6, Z_DEFAULT_STRATEGY);
    // `skip` picks the read that fails. ZIP framing reads its header first, so its first fill is
    // read 1; in plain framing read 1 is the checksum, provided it was kept apart. By then the
    // decoder has finished, so the result is 0 and only the status tells of the failure.
    struct {
        const char *what;
        Framing framing;
        unsigned skip;
        bool decodeError;
        bool checksumApart;
    } cases[] = {
        {"first fill with the checksum, plain", Framing::Plain, 0, true, false},
        {"first fill, plain", Framing::Plain, 0, true, true},
        {"checksum read, plain", Framing::Plain, 1, false, true},
        {"header read, zip", Framing::Zip, 0, true, false},
        {"first fill, zip", Framing::Zip, 1, true, false},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        installContext.extractStatus = EXTRACT_OK;
        HFILE file = OpenBytes(Frame(c.framing, packed, ZlibCrc(data)));
        // Set after OpenBytes and just before the extraction, so that the skipped reads are
        // counted from the stream's first one.
        TestFailCall(TEST_FAULT_LREAD, c.skip, 1);
        TestSetReadSizer(c.checksumApart ? ChecksumApart : nullptr);
        Outcome out =
            Extract(file, (uint32_t)Frame(c.framing, packed, 0).size(), c.framing, Sink::Memory);
        TestSetReadSizer(nullptr);
        EXPECT_EQ(out.status, EXTRACT_BADDATA);
        if (c.decodeError)
            EXPECT_NE(out.result, 0);
        else
            EXPECT_EQ(out.result, 0);
    }
}

} // namespace
