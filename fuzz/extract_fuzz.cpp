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

#include <vector>

#include "extract.h"

namespace {

uint16_t NullWriter(uint32_t, const uint8_t *bytes, uint16_t count)
{
    // Touch every byte, so that a bad pointer or count shows.
    volatile uint8_t sum = 0;
    for (uint16_t i = 0; i < count; i++)
        sum = (uint8_t)(sum + bytes[i]);
    (void)sum;
    return count;
}

unsigned prompts;
uint16_t GiveUpSoon(uint32_t, uint16_t)
{
    if (++prompts > 64)
        installContext.abortFlag = 1;
    return 1;
}

// The input as a file: a memory file (HFILE is the descriptor), rewritten
// for every input, so that no run waits for a disk.
HFILE InputFile(const uint8_t *data, size_t size)
{
    static int fd = memfd_create("extract-fuzz", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 ||
        (size > 0 && pwrite(fd, data, size, 0) != (ssize_t)size) || lseek(fd, 0, SEEK_SET) != 0)
        abort();
    return (HFILE)fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = InitExtractBuffers() == 0;
    if (!ready || size < 1)
        return 0;
    uint8_t choice = data[0];
    data++;
    size--;

    installContext = InstallContext{};
    installContext.payloadFlags = (choice & 1) ? PF_ZIPFRAMES : 0;
    fileWriteProc = NullWriter;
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
    return 0;
}
