// Deflate in pieces: a file is cut into chunks of a fixed size, each packed on
// its own (in parallel), and the pieces joined make one raw Deflate stream.
// Every chunk but a file's last ends with a non-final, byte-aligned empty
// stored block, so the next chunk's bits start on a byte. With zlib a chunk
// is primed with the 32 KiB before it; libdeflate takes no dictionary, so its
// chunks start afresh. The cut points depend only on the file's size, never
// on the number of threads: the same input gives the same bytes.
#ifndef TOOLS_PAYLOAD_DEFLATE_CHUNK_H
#define TOOLS_PAYLOAD_DEFLATE_CHUNK_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Bytes of input per chunk, and the dictionary that primes a zlib chunk.
inline constexpr size_t DEFLATE_CHUNK_SIZE = 2u << 20;
inline constexpr size_t DEFLATE_DICTIONARY_SIZE = 32u << 10;

enum class Compressor { Zlib, Libdeflate };

// The highest level each compressor takes.
int MaxLevel(Compressor compressor);

// One thread's compressor state, reused from chunk to chunk.
class ChunkPacker {
  public:
    ChunkPacker(Compressor compressor, int level);
    ~ChunkPacker();
    ChunkPacker(const ChunkPacker &) = delete;
    ChunkPacker &operator=(const ChunkPacker &) = delete;

    // Packs `data` (at most DEFLATE_CHUNK_SIZE bytes) into `out`; `dictionary`
    // is the input just before it (zlib only; empty for a file's first chunk).
    // `last`: the stream ends with this chunk. False only when the compressor
    // fails (no memory).
    bool Pack(std::span<const uint8_t> dictionary, std::span<const uint8_t> data, bool last,
              std::vector<uint8_t> &out);

    // Packs the whole of a file, `data` (at most DEFLATE_CHUNK_SIZE bytes),
    // with zlib at `level` as one finished stream against `window`, the
    // window it will start with (stream_window.h). False when zlib fails, or
    // when the stream refers to the window past its first `known` bytes: it
    // is decoded again with those bytes changed, and must come out the same.
    bool PackAgainstWindow(std::span<const uint8_t> window, size_t known,
                           std::span<const uint8_t> data, int level, std::vector<uint8_t> &out);

  private:
    struct State;
    std::unique_ptr<State> state;
};

// The whole of a small buffer (the script, the engine) as one raw Deflate
// stream, in chunks as a file would be; empty on failure.
std::vector<uint8_t> DeflateWhole(Compressor compressor, int level, std::span<const uint8_t> data);

#endif
