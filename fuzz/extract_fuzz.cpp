// Arbitrary bytes through ExtractStream. The first byte chooses the framing
// (bit 0), the sink (bit 1), a bound on the memory sink (bit 2), a disk
// prompt that gives up (bit 3) and whether the stored checksum is taken from
// the input; the rest is the stored stream, framing included.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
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

int OpenInput(const uint8_t *data, size_t size)
{
    static char path[64];
    if (path[0] == 0) {
        snprintf(path, sizeof path, "/tmp/extract-fuzz-%d", (int)getpid());
    }
    FILE *file = fopen(path, "wb");
    if (file == nullptr)
        abort();
    if (size > 0 && fwrite(data, 1, size, file) != size)
        abort();
    fclose(file);
    return _lopen(path, OF_READ);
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

    // A block that ASan bounds: at most 1 MB of output, exactly when bound.
    static std::vector<uint8_t> memory(1 << 20);
    size_t room = (choice & 4) ? (size_t)(choice >> 4) * 4096 + 1 : memory.size();
    std::vector<uint8_t> block(room);
    if (choice & 2) {
        installContext.memoryOut = block.data();
        memoryOutLimit = block.data() + room;
    } else {
        memoryOutLimit = nullptr;
    }

    HFILE file = (HFILE)OpenInput(data, size);
    uint32_t length = (uint32_t)size;
    if (choice & 0x10)
        length += choice >> 5; // a length past the end of the file
    uint16_t result = ExtractStream(file, (uint32_t)(uint16_t)file, length);
    _lclose(file);

    if (installContext.memoryOut != nullptr &&
        (installContext.memoryOut < block.data() || installContext.memoryOut > block.data() + room))
        abort(); // the sink went past its bound
    if (result != 0 && installContext.extractStatus == EXTRACT_OK && installContext.abortFlag == 0)
        abort(); // a failure that reports success
    return 0;
}
