// Arbitrary bytes through ExtractStream. The first byte chooses the framing
// (bit 0), the sink (bit 1), a small memory block (bit 2, its size in bits
// 4-7), a disk prompt that gives up (bit 3) and a stored length past the end
// of the file (bit 4, by bits 5-7); the rest is the stored stream, framing
// included.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <zlib.h>

#include "extract.h"

namespace {

std::vector<uint8_t> written;

uint16_t CollectingWriter(uint32_t, const uint8_t *bytes, uint16_t count) {
    written.insert(written.end(), bytes, bytes + count);
    return count;
}

// The most that the oracle decodes of one input.
#define ORACLE_ROOM ((size_t)4 << 20)

// zlib's output for the packed bytes when it decodes them completely (and to
// at most ORACLE_ROOM bytes), in a buffer made once for the whole run:
// clearing a fresh one for every input would take most of the time.
bool ZlibOutput(const uint8_t *packed, size_t size, const uint8_t **out, size_t *outSize) {
    static std::vector<uint8_t> room(ORACLE_ROOM);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return false;
    z.next_in = const_cast<uint8_t *>(packed);
    z.avail_in = (uInt)size;
    z.next_out = room.data();
    z.avail_out = (uInt)room.size();
    int r = inflate(&z, Z_FINISH);
    *out = room.data();
    *outSize = z.total_out;
    inflateEnd(&z);
    return r == Z_STREAM_END;
}

unsigned prompts;
uint16_t GiveUpSoon(uint32_t, uint16_t) {
    if (++prompts > 64)
        installContext.abortFlag = 1;
    return 1;
}

// The input as a file: a memory file (HFILE is the descriptor), rewritten
// for every input, so that no run waits for a disk.
HFILE InputFile(const uint8_t *data, size_t size) {
    static int fd = memfd_create("extract-fuzz", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 ||
        (size > 0 && pwrite(fd, data, size, 0) != (ssize_t)size) || lseek(fd, 0, SEEK_SET) != 0)
        abort();
    return (HFILE)fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = InitExtractBuffers() == 0;
    if (!ready || size < 1)
        return 0;
    uint8_t choice = data[0];
    data++;
    size--;

    installContext = InstallContext{};
    installContext.payloadFlags = (choice & 1) ? PF_ZIPFRAMES : 0;
    fileWriteProc = CollectingWriter;
    written.clear();
    prompts = 0;
    diskPromptProc = (choice & 8) ? GiveUpSoon : nullptr;

    // The memory sink's block, which ASan bounds, and memoryOutLimit at its
    // end: a few KB, or 1 MB.
    static std::vector<uint8_t> large((size_t)1 << 20);
    std::vector<uint8_t> small((choice & 4) ? (size_t)(choice >> 4) * 4096 + 1 : 0);
    std::vector<uint8_t> &block = (choice & 4) ? small : large;
    size_t room = block.size();
    if (choice & 2) {
        installContext.memoryOut = block.data();
        memoryOutLimit = block.data() + room;
    } else {
        memoryOutLimit = nullptr;
    }

    HFILE file = InputFile(data, size);
    uint32_t length = (uint32_t)size;
    if (choice & 0x10)
        length += choice >> 5; // a length past the end of the file
    uint16_t result = ExtractStream(file, (uint32_t)(uint16_t)file, length);

    if (installContext.memoryOut != nullptr &&
        (installContext.memoryOut < block.data() || installContext.memoryOut > block.data() + room))
        abort(); // the sink went past its bound
    if (result != 0 && installContext.extractStatus == EXTRACT_OK && installContext.abortFlag == 0)
        abort(); // a failure that reports success

    // Where zlib, the oracle, decodes the plain stream's packed bytes, the
    // writer must have received exactly its output.
    if (!(choice & 1) && !(choice & 2) && length >= 4) {
        size_t packed = std::min((size_t)length - 4, size);
        const uint8_t *expected;
        size_t expectedSize;
        if (ZlibOutput(data, packed, &expected, &expectedSize) &&
            (result != 0 || written.size() != expectedSize ||
             (expectedSize > 0 && memcmp(written.data(), expected, expectedSize) != 0)))
            abort();
    }
    return 0;
}
