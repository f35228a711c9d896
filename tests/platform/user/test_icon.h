// A small icon to bind into test programs as a resource.
#ifndef TESTS_PLATFORM_USER_TEST_ICON_H
#define TESTS_PLATFORM_USER_TEST_ICON_H

#include "windows.h"

#include <array>
#include <cstddef>

// A .ico file: one 32x32 image of 16 colours. Colour rows and mask rows run
// from the bottom up. The picture: the top half red (palette 1), the bottom
// half blue (palette 4), and the left column transparent.
constexpr size_t kPalette = 6 + 16 + 40, kPixels = kPalette + 16 * 4;
constexpr size_t kMask = kPixels + 32 * 16, kIconSize = kMask + 32 * 4;

constexpr std::array<BYTE, kIconSize> MakeIcon() {
    std::array<BYTE, kIconSize> ico{};
    auto put16 = [&](size_t at, unsigned v) {
        ico[at] = BYTE(v);
        ico[at + 1] = BYTE(v >> 8);
    };
    auto put32 = [&](size_t at, unsigned v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    put16(2, 1); // an icon file
    put16(4, 1); // one image
    ico[6] = 32, ico[7] = 32, ico[8] = 16;
    put16(10, 1), put16(12, 4);
    put32(14, kIconSize - 22); // image bytes
    put32(18, 22);             // image offset
    put32(22, 40), put32(26, 32), put32(30, 64), put16(34, 1), put16(36, 4);
    ico[kPalette + 4 * 1 + 2] = 0xFF;     // 1: red (B, G, R, 0)
    ico[kPalette + 4 * 4 + 0] = 0xFF;     // 4: blue
    for (size_t row = 0; row < 32; row++) // row 0 is the bottom one
        for (size_t x = 0; x < 16; x++)
            ico[kPixels + row * 16 + x] = row < 16 ? 0x44 : 0x11;
    for (size_t row = 0; row < 32; row++)
        ico[kMask + row * 4] = 0x80;
    return ico;
}

constexpr std::array<BYTE, kIconSize> kIcon = MakeIcon();

#endif
