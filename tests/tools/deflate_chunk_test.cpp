// Deflate in chunks: the joined pieces are one raw Deflate stream that zlib
// inflates to the input, whatever the compressor, the level, the kind of
// data and the bit at which a chunk's last block ends.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "deflate_chunk.h"

namespace {

std::vector<uint8_t> Inflate(const std::vector<uint8_t> &stream, size_t expected) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    std::vector<uint8_t> out(expected + 1);
    z.next_in = const_cast<Bytef *>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    EXPECT_EQ(rc, Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u) << "bytes behind the stream's end";
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

std::vector<uint8_t> Data(const std::string &kind, size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> data(size);
    const char *words[] = {"volume ", "stream ", "window ", "engine\n", "deflate "};
    for (size_t i = 0; i < size;) {
        if (kind == "random") {
            data[i++] = static_cast<uint8_t>(rng());
        } else if (kind == "zeros") {
            data[i++] = 0;
        } else {
            for (const char *w = words[rng() % 5]; *w && i < size; ++w)
                data[i++] = static_cast<uint8_t>(*w);
        }
    }
    return data;
}

TEST(DeflateChunk, JoinedChunksInflateToTheInput) {
    // Stored blocks and Huffman blocks from each compressor.
    const struct {
        Compressor compressor;
        int level;
    } packers[] = {{Compressor::Zlib, 0},
                   {Compressor::Zlib, 6},
                   {Compressor::Libdeflate, 0},
                   {Compressor::Libdeflate, 6}};
    const size_t sizes[] = {0, 1, DEFLATE_CHUNK_SIZE, DEFLATE_CHUNK_SIZE + 1,
                            2 * DEFLATE_CHUNK_SIZE + 12345};
    for (const char *kind : {"text", "random", "zeros"})
        for (size_t size : sizes) {
            std::vector<uint8_t> data = Data(kind, size, static_cast<unsigned>(size));
            for (const auto &p : packers) {
                std::vector<uint8_t> stream = DeflateWhole(p.compressor, p.level, data);
                ASSERT_FALSE(stream.empty());
                EXPECT_TRUE(Inflate(stream, data.size()) == data)
                    << kind << " " << size << " level " << p.level;
            }
        }
}

// Small chunks of text end at every bit of a byte: each is made non-final.
TEST(DeflateChunk, EveryEndingBitGoesOn) {
    ChunkPacker packer(Compressor::Libdeflate, 6);
    std::vector<uint8_t> stream, piece;
    std::vector<uint8_t> all;
    for (unsigned seed = 0; seed < 64; ++seed) {
        std::vector<uint8_t> data = Data("text", 100 + seed * 37, seed);
        ASSERT_TRUE(packer.Pack({}, data, seed == 63, piece));
        stream.insert(stream.end(), piece.begin(), piece.end());
        all.insert(all.end(), data.begin(), data.end());
    }
    EXPECT_TRUE(Inflate(stream, all.size()) == all);
}

TEST(DeflateChunk, RefusesAChunkTooLarge) {
    ChunkPacker packer(Compressor::Zlib, 6);
    std::vector<uint8_t> big(DEFLATE_CHUNK_SIZE + 1), out;
    EXPECT_FALSE(packer.Pack({}, big, true, out));
}

} // namespace
