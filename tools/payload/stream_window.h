// What the extractor's window holds when a file's stream starts, for
// streams packed against it. The extractor keeps its 32 KB window from one
// stream to the next and indexes it by the position in the current stream
// modulo 32 KB, from 0 for every stream, so a stream starts with the window
// as the streams before it left it, in index order: its dictionary.
//
// A chain starts with a stream packed on its own; what the window held
// before it is unknown to a reader that begins there, so only the bytes the
// chain's streams wrote are known, and the rest holds filler that a stream
// must not refer to (PackAgainstWindow checks it does not).
#ifndef TOOLS_PAYLOAD_STREAM_WINDOW_H
#define TOOLS_PAYLOAD_STREAM_WINDOW_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

inline constexpr size_t STREAM_WINDOW_SIZE = 32u << 10;

class StreamWindow {
  public:
    StreamWindow();

    // A new chain: nothing known.
    void Restart();

    // After a stream of `size` bytes whose last min(size, 32 KB) bytes are `tail`.
    void Follow(uint64_t size, std::span<const uint8_t> tail);

    // The window in index order, filler where nothing is known.
    std::span<const uint8_t> Bytes() const { return bytes_; }

    // Bytes from index 0 on that the chain's streams wrote (always a prefix:
    // every stream writes from index 0).
    size_t Known() const { return known_; }

    // The filler at index i; its complement is what a check puts there.
    static uint8_t Filler(size_t i);

  private:
    std::vector<uint8_t> bytes_;
    size_t known_ = 0;
};

#endif
