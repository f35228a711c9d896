// The software screen: one stored value per pixel, the system palette index
// on 1-, 4- and 8-bit screens, the 5-6-5 word on 16-bit screens and 0xRRGGBB
// on 24-bit ones. Everything drawn reaches it through ScreenFill.
#include "gdi_internal.h"
#include "settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Screen {
    int width = 640;
    int height = 480;
    int bitsPerPixel = 8;
    DWORD valueMask = 0xFF; // every bit a stored value may have
    DWORD *pixels = new DWORD[640 * 480]();
};

Screen screen;

} // namespace

static DWORD MaskOfDepth(int bitsPerPixel) {
    return bitsPerPixel >= 24 ? 0xFFFFFFu : (DWORD(1) << bitsPerPixel) - 1;
}

void ScreenInit(int width, int height, int bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
        break;
    default:
        bitsPerPixel = 8;
    }
    // As large as the settings allow; a larger desktop is cut to fit, in
    // height first.
    screen.width = std::clamp(width, 1, SCREEN_MAX_SIDE);
    screen.height = std::clamp(height, 1, SCREEN_MAX_SIDE);
    if (long(screen.width) * screen.height > SCREEN_MAX_PIXELS)
        screen.height = std::max(1, int(SCREEN_MAX_PIXELS / screen.width));
    screen.bitsPerPixel = bitsPerPixel;
    screen.valueMask = MaskOfDepth(bitsPerPixel);
    delete[] screen.pixels;
    screen.pixels = new DWORD[size_t(screen.width) * size_t(screen.height)]();
    // Black is stored as 0 at every depth, so the cleared screen is black.
    RECT all = {0, 0, screen.width, screen.height};
    DisplayScreenChanged(&all);
}

int ScreenWidth(void) {
    return screen.width;
}
int ScreenHeight(void) {
    return screen.height;
}
int ScreenBitsPerPixel(void) {
    return screen.bitsPerPixel;
}

static bool Intersect(const RECT &a, const RECT &b, RECT *out) {
    out->left = std::max(a.left, b.left);
    out->top = std::max(a.top, b.top);
    out->right = std::min(a.right, b.right);
    out->bottom = std::min(a.bottom, b.bottom);
    return out->left < out->right && out->top < out->bottom;
}

static void FillClipped(const RECT &r, DWORD pixel, ScreenOp op) {
    DWORD operand = op == SCREEN_INVERT ? screen.valueMask : pixel & screen.valueMask;
    for (int y = r.top; y < r.bottom; y++) {
        DWORD *row = screen.pixels + size_t(y) * size_t(screen.width);
        if (op == SCREEN_SET) {
            std::fill(row + r.left, row + r.right, operand);
        } else {
            for (int x = r.left; x < r.right; x++)
                row[x] ^= operand;
        }
    }
    DisplayScreenChanged(&r);
}

void ScreenFill(const RECT *rect, const RECT *clips, int clipCount, DWORD pixel, ScreenOp op) {
    if (!rect)
        return;
    RECT visible;
    const RECT all = {0, 0, screen.width, screen.height};
    if (!Intersect(*rect, all, &visible))
        return;
    if (!clips) {
        FillClipped(visible, pixel, op);
        return;
    }
    for (int i = 0; i < clipCount; i++) {
        RECT piece;
        if (Intersect(visible, clips[i], &piece))
            FillClipped(piece, pixel, op);
    }
}

DWORD ScreenPixelValue(int x, int y) {
    if (x < 0 || y < 0 || x >= screen.width || y >= screen.height)
        return 0xFFFFFFFFu;
    return screen.pixels[size_t(y) * size_t(screen.width) + size_t(x)];
}

void ScreenFillRect(const RECT *rect, COLORREF color) {
    ScreenFill(rect, nullptr, 0, ColorToPixel(color, 0), SCREEN_SET);
}

void ScreenReadRGB(int x, int y, int width, int height, uint32_t *out, int stride) {
    if (!out || width <= 0 || height <= 0 || stride < width)
        return;
    for (int row = 0; row < height; row++) {
        for (int col = 0; col < width; col++) {
            // Summed in 64 bits: a caller's rectangle may reach past INT_MAX.
            int64_t sx = int64_t(x) + col, sy = int64_t(y) + row;
            bool inside = sx >= 0 && sy >= 0 && sx < screen.width && sy < screen.height;
            out[size_t(row) * size_t(stride) + size_t(col)] =
                inside ? PixelToRGB(ScreenPixelValue(int(sx), int(sy))) : 0;
        }
    }
}

static void PutLE32(uint8_t *out, uint32_t value) {
    for (int i = 0; i < 4; i++)
        out[i] = uint8_t(value >> (8 * i));
}

// File header (14 bytes) and information header (40 bytes) of an
// uncompressed bottom-up 24-bit bitmap at 96 dots per inch; the sizes are
// filled in.
constexpr size_t BMP_HEADERS_SIZE = 54;
static void BmpHeaders(uint8_t (&out)[BMP_HEADERS_SIZE], uint32_t rowBytes) {
    static const uint8_t kFixed[BMP_HEADERS_SIZE] = {
        'B',  'M',  0,  0, 0, 0, // the file's size
        0,    0,    0,  0,       // reserved
        54,   0,    0,  0,       // offset of the pixels
        40,   0,    0,  0,       // information header size
        0,    0,    0,  0,       // width
        0,    0,    0,  0,       // height, positive: bottom row first
        1,    0,    24, 0,       // planes, bits per pixel
        0,    0,    0,  0,       // no compression
        0,    0,    0,  0,       // the pixels' size
        0xC4, 0x0E, 0,  0,       // 3780 pixels per metre (96 dpi) across
        0xC4, 0x0E, 0,  0,       // and down
        0,    0,    0,  0,       // colours used
        0,    0,    0,  0,       // important colours
    };
    const uint32_t imageBytes = rowBytes * uint32_t(screen.height);
    std::memcpy(out, kFixed, sizeof kFixed);
    PutLE32(out + 2, BMP_HEADERS_SIZE + imageBytes);
    PutLE32(out + 18, uint32_t(screen.width));
    PutLE32(out + 22, uint32_t(screen.height));
    PutLE32(out + 34, imageBytes);
}

namespace {

// Writes every byte, again after an interruption; false on a failure or on a
// device that takes no more.
bool WriteAll(int fd, const uint8_t *bytes, size_t count) {
    while (count > 0) {
        ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        count -= size_t(n);
    }
    return true;
}

} // namespace

BOOL ScreenWriteBMP(const char *path) {
    if (!path || !*path)
        return FALSE;
    const uint32_t rowBytes = (uint32_t(screen.width) * 3 + 3) & ~3u; // rows pad to 4 bytes
    uint8_t headers[BMP_HEADERS_SIZE];
    BmpHeaders(headers, rowBytes);
    const size_t width = size_t(screen.width);
    std::unique_ptr<uint32_t[]> rgb(new uint32_t[width]);
    std::unique_ptr<uint8_t[]> row(new uint8_t[rowBytes]()); // the padding stays 0
    int out = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0)
        return FALSE;
    bool written = WriteAll(out, headers, sizeof headers);
    for (int y = screen.height - 1; y >= 0 && written; y--) {
        ScreenReadRGB(0, y, screen.width, 1, rgb.get(), screen.width);
        for (size_t x = 0; x < width; x++) {
            row[3 * x] = uint8_t(rgb[x]);           // blue
            row[3 * x + 1] = uint8_t(rgb[x] >> 8);  // green
            row[3 * x + 2] = uint8_t(rgb[x] >> 16); // red
        }
        written = WriteAll(out, row.get(), rowBytes);
    }
    if (close(out) != 0)
        written = false;
    struct stat status;
    // A partial picture is worse than none; a device such as /dev/full stays.
    if (!written && fstatat(AT_FDCWD, path, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode))
        unlink(path);
    return written ? TRUE : FALSE;
}
