// The extractor alone on an installer's file streams: ExtractStream from the
// installer file to a writer that keeps nothing, as MB/s of output, for
// holding instkit verify's rate against on the same streams (not in ctest).
//
//   stream_rate INSTALLER START PACKED [START PACKED ...]
//
// (START and PACKED as `instkit list --json` gives them; plain framing.)
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "extract.h"

static uint64_t delivered = 0;

static uint16_t Discard(uint32_t, const uint8_t *, uint16_t count) {
    delivered += count;
    return count;
}

int main(int argc, char **argv) {
    if (argc < 4 || argc % 2) {
        std::fprintf(stderr, "usage: stream_rate INSTALLER START PACKED [START PACKED ...]\n");
        return 1;
    }
    if (InitExtractBuffers() != 0)
        return 1;
    HFILE file = _lopen(argv[1], OF_READ);
    if (file == HFILE_ERROR)
        return 1;
    fileWriteProc = Discard;
    auto start = std::chrono::steady_clock::now();
    for (int i = 2; i + 1 < argc; i += 2) {
        _llseek(file, std::atol(argv[i]), 0);
        installContext.extractStatus = EXTRACT_OK;
        ExtractStream(file, 0, static_cast<uint32_t>(std::atol(argv[i + 1])));
        if (installContext.extractStatus != EXTRACT_OK) {
            std::fprintf(stderr, "stream at %s does not verify\n", argv[i]);
            return 2;
        }
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.1f MB in %.2f s: %.1f MB/s\n", delivered / 1e6, seconds,
                delivered / 1e6 / seconds);
    return 0;
}
