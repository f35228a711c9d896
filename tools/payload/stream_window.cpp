// The window a stream starts with (see stream_window.h).
#include "stream_window.h"

#include <algorithm>

StreamWindow::StreamWindow() : bytes_(STREAM_WINDOW_SIZE) {
    Restart();
}

uint8_t StreamWindow::Filler(size_t i) {
    // Bytes that look like no data, so that a match into them is rare: a
    // hash of the index, the same in every build.
    uint32_t x = static_cast<uint32_t>(i) * 2654435761u + 0x9E3779B9u;
    x ^= x >> 15;
    x *= 2246822519u;
    return static_cast<uint8_t>(x >> 24);
}

void StreamWindow::Restart() {
    for (size_t i = 0; i < bytes_.size(); ++i)
        bytes_[i] = Filler(i);
    known_ = 0;
}

void StreamWindow::Follow(uint64_t size, std::span<const uint8_t> tail) {
    if (size < STREAM_WINDOW_SIZE) {
        std::copy(tail.begin(), tail.end(), bytes_.begin());
        known_ = std::max(known_, tail.size());
        return;
    }
    // The tail's byte j lies at position size - 32 KB + j, index (n + j) mod 32 KB.
    size_t n = static_cast<size_t>(size % STREAM_WINDOW_SIZE);
    std::copy(tail.begin(), tail.end() - static_cast<ptrdiff_t>(n),
              bytes_.begin() + static_cast<ptrdiff_t>(n));
    std::copy(tail.end() - static_cast<ptrdiff_t>(n), tail.end(), bytes_.begin());
    known_ = STREAM_WINDOW_SIZE;
}
