// Deflate in pieces with zlib or libdeflate (see deflate_chunk.h).
#include "deflate_chunk.h"

#include <algorithm>

#include <libdeflate.h>
#include <zlib.h>

namespace {

// An empty stored block: BFINAL 0, BTYPE 00 in 3 bits, padding to the byte,
// then LEN 0 and NLEN 0xFFFF.
constexpr uint8_t EMPTY_STORED_TAIL[4] = {0x00, 0x00, 0xFF, 0xFF};

} // namespace

struct ChunkPacker::State {
    Compressor compressor;
    int level;
    z_stream deflater{};
    bool deflaterReady = false;
    libdeflate_compressor *libdeflate = nullptr;
    // libdeflate ends every stream with a final block; zlib's inflater finds
    // where that block begins so that its BFINAL bit can be cleared.
    z_stream inflater{};
    bool inflaterReady = false;
    std::vector<uint8_t> scratch;
    // Streams packed against a window, and the window changed to check them.
    z_stream windowDeflater{};
    bool windowDeflaterReady = false;
    std::vector<uint8_t> changedWindow, decoded;

    bool PackZlib(std::span<const uint8_t> dictionary, std::span<const uint8_t> data, bool last,
                  std::vector<uint8_t> &out);
    bool PackLibdeflate(std::span<const uint8_t> data, bool last, std::vector<uint8_t> &out);
    bool Unfinalize(std::vector<uint8_t> &out);
    bool StartInflater();
    bool DecodesAlike(std::span<const uint8_t> window, size_t known, std::span<const uint8_t> data,
                      std::vector<uint8_t> &packed);
};

int MaxLevel(Compressor compressor) {
    return compressor == Compressor::Zlib ? 9 : 12;
}

ChunkPacker::ChunkPacker(Compressor compressor, int level) : state(new State) {
    state->compressor = compressor;
    state->level = level;
}

ChunkPacker::~ChunkPacker() {
    if (state->deflaterReady)
        deflateEnd(&state->deflater);
    if (state->inflaterReady)
        inflateEnd(&state->inflater);
    if (state->windowDeflaterReady)
        deflateEnd(&state->windowDeflater);
    libdeflate_free_compressor(state->libdeflate);
}

bool ChunkPacker::Pack(std::span<const uint8_t> dictionary, std::span<const uint8_t> data,
                       bool last, std::vector<uint8_t> &out) {
    if (data.size() > DEFLATE_CHUNK_SIZE || dictionary.size() > DEFLATE_DICTIONARY_SIZE)
        return false;
    if (state->compressor == Compressor::Zlib)
        return state->PackZlib(dictionary, data, last, out);
    return state->PackLibdeflate(data, last, out);
}

bool ChunkPacker::State::PackZlib(std::span<const uint8_t> dictionary,
                                  std::span<const uint8_t> data, bool last,
                                  std::vector<uint8_t> &out) {
    if (!deflaterReady) {
        // Negative window bits: raw Deflate, no zlib or gzip wrapper.
        if (deflateInit2(&deflater, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return false;
        deflaterReady = true;
    } else if (deflateReset(&deflater) != Z_OK) {
        return false;
    }
    if (!dictionary.empty() && deflateSetDictionary(&deflater, dictionary.data(),
                                                    static_cast<uInt>(dictionary.size())) != Z_OK)
        return false;
    // The bound is for a finished stream; a sync flush adds its 5-byte block.
    out.resize(deflateBound(&deflater, static_cast<uLong>(data.size())) + 16);
    deflater.next_in = const_cast<Bytef *>(data.data());
    deflater.avail_in = static_cast<uInt>(data.size());
    deflater.next_out = out.data();
    deflater.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&deflater, last ? Z_FINISH : Z_SYNC_FLUSH);
    out.resize(out.size() - deflater.avail_out);
    return last ? rc == Z_STREAM_END : rc == Z_OK && deflater.avail_in == 0 && deflater.avail_out;
}

bool ChunkPacker::State::PackLibdeflate(std::span<const uint8_t> data, bool last,
                                        std::vector<uint8_t> &out) {
    if (!libdeflate && !(libdeflate = libdeflate_alloc_compressor(level)))
        return false;
    out.resize(libdeflate_deflate_compress_bound(libdeflate, data.size()));
    size_t n =
        libdeflate_deflate_compress(libdeflate, data.data(), data.size(), out.data(), out.size());
    out.resize(n);
    return n != 0 && (last || Unfinalize(out));
}

// Turns a finished stream into one that goes on: the last block's BFINAL bit
// cleared, an empty stored block behind it to reach a byte boundary.
bool ChunkPacker::State::StartInflater() {
    if (!inflaterReady) {
        if (inflateInit2(&inflater, -15) != Z_OK)
            return false;
        inflaterReady = true;
        scratch.resize(64u << 10);
        return true;
    }
    return inflateReset(&inflater) == Z_OK;
}

bool ChunkPacker::State::Unfinalize(std::vector<uint8_t> &out) {
    if (!StartInflater())
        return false;
    inflater.next_in = out.data();
    inflater.avail_in = static_cast<uInt>(out.size());
    uint64_t lastBlockAt = 0, endAt = 0; // bit positions in `out`
    while (true) {
        inflater.next_out = scratch.data();
        inflater.avail_out = static_cast<uInt>(scratch.size());
        // Z_BLOCK returns at every block boundary, with data_type telling so
        // (bit 7), whether the block just ended was the last (bit 6), and the
        // unused bits of the last byte taken (bits 0-2).
        int rc = inflate(&inflater, Z_BLOCK);
        // (The count of unused bits is no longer kept once the stream ends.)
        uint64_t at = uint64_t(inflater.total_in) * 8 - (inflater.data_type & 7);
        if (rc == Z_STREAM_END)
            break;
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return false;
        if (rc == Z_BUF_ERROR && inflater.avail_in == 0)
            return false; // the stream does not end
        if ((inflater.data_type & 128) && !(inflater.data_type & 64))
            lastBlockAt = at;
        else if (inflater.data_type & 128)
            endAt = at;
    }
    if (endAt == 0)
        return false;
    if (inflater.avail_in != 0)
        return false;
    out[lastBlockAt / 8] &= static_cast<uint8_t>(~(1u << (lastBlockAt % 8)));
    unsigned bit = static_cast<unsigned>(endAt % 8);
    out.resize((endAt + 7) / 8);
    if (bit == 0) {
        out.push_back(0); // the 3 header bits and the padding
    } else {
        out.back() &= static_cast<uint8_t>((1u << bit) - 1);
        if (bit + 3 > 8)
            out.push_back(0);
    }
    out.insert(out.end(), EMPTY_STORED_TAIL, EMPTY_STORED_TAIL + 4);
    return true;
}

bool ChunkPacker::PackAgainstWindow(std::span<const uint8_t> window, size_t known,
                                    std::span<const uint8_t> data, int level,
                                    std::vector<uint8_t> &out) {
    State &s = *state;
    if (data.size() > DEFLATE_CHUNK_SIZE || window.size() != DEFLATE_DICTIONARY_SIZE)
        return false;
    if (!s.windowDeflaterReady) {
        if (deflateInit2(&s.windowDeflater, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
            return false;
        s.windowDeflaterReady = true;
    } else if (deflateReset(&s.windowDeflater) != Z_OK) {
        return false;
    }
    z_stream &z = s.windowDeflater;
    if (deflateSetDictionary(&z, window.data(), static_cast<uInt>(window.size())) != Z_OK)
        return false;
    out.resize(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<Bytef *>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        return false;
    out.resize(out.size() - z.avail_out);
    return known == window.size() || s.DecodesAlike(window, known, data, out);
}

// Whether `packed` decodes to `data` with the window's unknown bytes (from
// `known` on) each changed: then it refers to none of them.
bool ChunkPacker::State::DecodesAlike(std::span<const uint8_t> window, size_t known,
                                      std::span<const uint8_t> data, std::vector<uint8_t> &packed) {
    changedWindow.assign(window.begin(), window.end());
    for (size_t i = known; i < changedWindow.size(); ++i)
        changedWindow[i] = static_cast<uint8_t>(~changedWindow[i]);
    if (!StartInflater() || inflateSetDictionary(&inflater, changedWindow.data(),
                                                 static_cast<uInt>(changedWindow.size())) != Z_OK)
        return false;
    decoded.resize(data.size() + 1);
    inflater.next_in = packed.data();
    inflater.avail_in = static_cast<uInt>(packed.size());
    inflater.next_out = decoded.data();
    inflater.avail_out = static_cast<uInt>(decoded.size());
    return inflate(&inflater, Z_FINISH) == Z_STREAM_END && inflater.avail_in == 0 &&
           inflater.total_out == data.size() &&
           std::equal(data.begin(), data.end(), decoded.begin());
}

std::vector<uint8_t> DeflateWhole(Compressor compressor, int level, std::span<const uint8_t> data) {
    ChunkPacker packer(compressor, level);
    std::vector<uint8_t> stream, piece;
    size_t at = 0;
    do {
        size_t n = std::min(DEFLATE_CHUNK_SIZE, data.size() - at);
        size_t dict = compressor == Compressor::Zlib ? std::min(at, DEFLATE_DICTIONARY_SIZE) : 0;
        if (!packer.Pack(data.subspan(at - dict, dict), data.subspan(at, n), at + n == data.size(),
                         piece))
            return {};
        stream.insert(stream.end(), piece.begin(), piece.end());
        at += n;
    } while (at < data.size());
    return stream;
}
