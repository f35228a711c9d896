// The extractor's memory footprint does not grow with the stream: a 1 GiB
// stream is generated and compressed to a file, then extracted to another
// file through DefaultFileWrite; the peak resident size is shown before and
// after the extraction.
//
//   extract_footprint [directory]     (default: $TMPDIR, else /tmp)
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "extract.h"

namespace {

// Must be a whole multiple of PIECE. WriteStream makes STREAM_SIZE / PIECE = 1024 pieces, and main
// expects the extracted file to have exactly this size.
const size_t STREAM_SIZE = (size_t)1 << 30;
const size_t PIECE = 1 << 20;

// Linux gives ru_maxrss in KiB. It is a high-water mark that does not fall when memory is freed,
// so the growth shown by main is what extraction adds to the peak reached while generating the
// stream.
long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A megabyte of the stream: words and numbers, different in every piece.
void MakePiece(std::vector<uint8_t> &piece, size_t index) {
    static const char *words[] = {"setup", "disk", "copy", "file", "window", "install", "the"};
    // The index alone decides the content, so a run is repeatable. Index 0 starts from state 1;
    // the first step gives 1103527590, which selects word 16838 % 7 = 3 and number 4310654 % 1000
    // = 654, and the text begins "file 654 ".
    uint32_t state = (uint32_t)index * 2654435761u + 1;
    size_t at = 0;
    while (at < piece.size()) {
        state = state * 1103515245u + 12345u;
        char text[32];
        int n =
            snprintf(text, sizeof text, "%s %u ", words[(state >> 16) % 7], (state >> 8) % 1000);
        // The last entry is cut off where the piece is full, so each piece has exactly its given
        // size.
        for (int i = 0; i < n && at < piece.size(); i++)
            piece[at++] = (uint8_t)text[i];
    }
}

// Only one piece is held in memory at a time. The length is set on success alone and includes the
// four CRC bytes, as ExtractStream is given it.
bool WriteStream(FILE *file, uint32_t *length) {
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    std::vector<uint8_t> piece(PIECE), out(PIECE + 1024);
    uLong crc = crc32(0, nullptr, 0);
    size_t written = 0;
    for (size_t i = 0; i < STREAM_SIZE / PIECE; i++) {
        MakePiece(piece, i);
        crc = crc32(crc, piece.data(), (uInt)piece.size());
        z.next_in = piece.data();
        z.avail_in = (uInt)piece.size();
        // Only piece 1023, the last, finishes the stream; the earlier ones may leave data pending
        // inside zlib.
        int flush = i + 1 == STREAM_SIZE / PIECE ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = out.data();
            z.avail_out = (uInt)out.size();
            deflate(&z, flush);
            size_t n = out.size() - z.avail_out;
            if (fwrite(out.data(), 1, n, file) != n)
                return false;
            // A completely filled buffer means zlib may hold more output, so it is called again
            // before the next piece replaces the input.
            written += n;
        } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
    }
    deflateEnd(&z);
    uint8_t trailer[4] = {(uint8_t)crc, (uint8_t)(crc >> 8), (uint8_t)(crc >> 16),
                          (uint8_t)(crc >> 24)};
    if (fwrite(trailer, 1, 4, file) != 4)
        return false;
    *length = (uint32_t)(written + 4);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    const char *tmp = getenv("TMPDIR");
    std::string dir = argc > 1 ? argv[1] : tmp != nullptr ? tmp : "/tmp";
    std::string packedPath = dir + "/extract-footprint.deflate";
    std::string outPath = dir + "/extract-footprint.out";

    FILE *file = fopen(packedPath.c_str(), "wb");
    uint32_t length = 0;
    // The result of fclose counts too, because a full disk may show only when the buffered rest is
    // written.
    if (file == nullptr || !WriteStream(file, &length) || fclose(file) != 0) {
        fprintf(stderr, "cannot write %s\n", packedPath.c_str());
        return 1;
    }
    // Done before the first reading, so that setting up the buffers does not fall between the two.
    if (InitExtractBuffers() != 0)
        return 1;
    HFILE in = _lopen(packedPath.c_str(), OF_READ);
    HFILE out = _lcreat(outPath.c_str(), 0);
    if (in == HFILE_ERROR || out == HFILE_ERROR)
        return 1;

    long before = PeakRssKb();
    printf("stream: %zu bytes unpacked, %u stored\n", STREAM_SIZE, length);
    printf("peak RSS before extraction: %ld KiB\n", before);
    // Wall-clock time, so reading and writing the files is included in the MB/s.
    auto start = std::chrono::steady_clock::now();
    uint16_t result = ExtractStream(in, (uint32_t)(uint16_t)out, length);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long after = PeakRssKb();
    // Seeking to the end returns the length of the output file, which the final check compares
    // with STREAM_SIZE.
    LONG outSize = _llseek(out, 0, SEEK_END);
    printf("result %u, extractStatus %u, %ld bytes written in %.2f s (%.0f MB/s)\n", result,
           installContext.extractStatus, (long)outSize, seconds,
           (double)STREAM_SIZE / seconds / 1e6);
    printf("peak RSS after extraction:  %ld KiB (grew by %ld KiB)\n", after, after - before);

    _lclose(in);
    _lclose(out);
    FreeExtractBuffers();
    unlink(packedPath.c_str());
    unlink(outPath.c_str());
    bool ok = result == 0 && installContext.extractStatus == EXTRACT_OK &&
              (size_t)(unsigned long)outSize == STREAM_SIZE;
    return ok ? 0 : 1;
}
