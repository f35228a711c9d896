// GetDeviceCaps at every depth.
#include "gdi_fixture.h"

namespace {

// Restarts the screen at each depth or size in a table and compares what the layer then reports
// with the row. The first table drives GetDeviceCaps through a window-less DC, taken after the
// restart so that it describes the new screen. The second goes through GdiStart directly and
// checks which size and depth it settles on. A handle that names no DC must answer 0.
struct CapsCase {
    int bitsPerPixel;
    int rasterCaps, sizePalette, numReserved, numColors, colorRes;
};

// Only the 8-bit row has a palette: 256 slots, 20 of them reserved, and NUMCOLORS counts just
// those 20. Above 8 bits NUMCOLORS is -1.
const CapsCase kCapsCases[] = {
    {1, RC_BITBLT, 0, 0, 2, 1},
    {4, RC_BITBLT, 0, 0, 16, 4},
    {8, RC_BITBLT | RC_PALETTE, 256, 20, 20, 18},
    {16, RC_BITBLT, 0, 0, -1, 16},
    {24, RC_BITBLT, 0, 0, -1, 24},
};

TEST_F(ScreenTest, CapabilitiesFollowTheScreen) {
    for (const CapsCase &c : kCapsCases) {
        SCOPED_TRACE(c.bitsPerPixel);
        Reset(c.bitsPerPixel, 640, 480);
        HDC hdc = ScreenDC();
        EXPECT_EQ(GetDeviceCaps(hdc, HORZRES), 640);
        EXPECT_EQ(GetDeviceCaps(hdc, VERTRES), 480);
        EXPECT_EQ(GetDeviceCaps(hdc, BITSPIXEL), c.bitsPerPixel);
        EXPECT_EQ(GetDeviceCaps(hdc, PLANES), 1);
        EXPECT_EQ(GetDeviceCaps(hdc, RASTERCAPS), c.rasterCaps);
        EXPECT_EQ(GetDeviceCaps(hdc, SIZEPALETTE), c.sizePalette);
        EXPECT_EQ(GetDeviceCaps(hdc, NUMRESERVED), c.numReserved);
        EXPECT_EQ(GetDeviceCaps(hdc, NUMCOLORS), c.numColors);
        EXPECT_EQ(GetDeviceCaps(hdc, COLORRES), c.colorRes);
        EXPECT_EQ(GetDeviceCaps(hdc, LOGPIXELSX), 96);
        EXPECT_EQ(GetDeviceCaps(hdc, LOGPIXELSY), 96);
        EXPECT_EQ(GetDeviceCaps(hdc, TECHNOLOGY), 1) << "a raster display";
        // 640 pixels / 96 dpi * 25.4 mm = 169.3, cut to 169.
        EXPECT_EQ(GetDeviceCaps(hdc, HORZSIZE), 169) << "millimetres at 96 dpi";
        EXPECT_EQ(GetDeviceCaps(hdc, 9999), 0);
        DCDestroy(hdc);
    }
}

TEST_F(ScreenTest, CapabilitiesOfNoDCAreZero) {
    EXPECT_EQ(GetDeviceCaps(0, BITSPIXEL), 0);
    EXPECT_EQ(GetDeviceCaps(0x8123, HORZRES), 0);
}

struct ScreenSizeCase {
    const char *what;
    int width, height, bitsPerPixel;
    int wantWidth, wantHeight, wantBits;
};

// The last row is cut by area, not by side: both sides are below 32767, but the height is halved
// to leave 8192 * 4096 = 33,554,432 pixels.
const ScreenSizeCase kScreenSizes[] = {
    {"a usual screen", 800, 600, 16, 800, 600, 16},
    {"an unknown depth becomes 8", 100, 100, 32, 100, 100, 8},
    {"no pixels at all becomes one", 0, -5, 8, 1, 1, 8},
    {"too large a side is cut", 100000, 50, 24, 32767, 50, 24},
    {"the tallest screen there is", 64, 32767, 8, 64, 32767, 8},
    {"too many pixels: the height is cut", 8192, 8192, 24, 8192, 4096, 24},
};

TEST_F(ScreenTest, ScreenInitKeepsToWhatItCanHold) {
    for (const ScreenSizeCase &c : kScreenSizes) {
        SCOPED_TRACE(c.what);
        GdiStart(c.width, c.height, c.bitsPerPixel);
        EXPECT_EQ(ScreenWidth(), c.wantWidth);
        EXPECT_EQ(ScreenHeight(), c.wantHeight);
        EXPECT_EQ(ScreenBitsPerPixel(), c.wantBits);
        // The far corner must be readable and black, so the pixels really reach the size reported.
        EXPECT_EQ(TestGetPixel(c.wantWidth - 1, c.wantHeight - 1), RGB(0, 0, 0));
        EXPECT_EQ(TestGetPixel(c.wantWidth, 0), 0xFFFFFFFFu) << "outside the screen";
    }
}

} // namespace
