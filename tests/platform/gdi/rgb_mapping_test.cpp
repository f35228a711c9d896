// RGB brushes at every depth: the stored value and the colour that shows.
#include "gdi_fixture.h"

namespace {

// Paints one pixel with each brush and reads it back in three ways: the stored value, the colour
// shown as a COLORREF, and the packed value from ScreenReadRGB. Up to 8 bits the stored value is a
// colour index, above that it is 0xRRGGBB. Each row resets the screen to its depth before it
// creates the DC and brush. A second test covers reads that reach past the screen's edge.
struct RgbCase {
    const char *what;
    int bitsPerPixel;
    COLORREF brush;
    DWORD stored;   // TestGetPixelValue
    COLORREF shown; // TestGetPixel
};

// Nearest means the smallest distance over the three channels: (64, 0, 0) is 64 from both black
// and dark red, and the lower index wins. At 16 bits green 128 is cut to 32 of 63 and widened to
// 130, which is 0x82.
const RgbCase kRgbCases[] = {
    {"8: a static colour is itself", 8, RGB(255, 0, 0), 249, RGB(255, 0, 0)},
    {"8: light grey beats money green", 8, RGB(200, 200, 200), 7, RGB(192, 192, 192)},
    {"8: white beats cream", 8, RGB(250, 250, 250), 255, RGB(255, 255, 255)},
    {"8: cream", 8, RGB(255, 250, 240), 246, RGB(255, 251, 240)},
    {"8: a tie goes to the lower index", 8, RGB(64, 0, 0), 0, RGB(0, 0, 0)},
    {"8: dark blue", 8, RGB(0, 0, 96), 4, RGB(0, 0, 128)},
    {"8: sky blue", 8, RGB(160, 200, 250), 9, RGB(166, 202, 240)},
    {"8: medium grey", 8, RGB(160, 160, 160), 247, RGB(160, 160, 164)},
    {"8: PALETTERGB without a palette: the default one", 8, PALETTERGB(0, 250, 0), 250,
     RGB(0, 255, 0)},
    {"4: red", 4, RGB(255, 0, 0), 9, RGB(255, 0, 0)},
    {"4: light grey", 4, RGB(192, 192, 192), 7, RGB(192, 192, 192)},
    {"4: dark grey", 4, RGB(100, 100, 100), 8, RGB(128, 128, 128)},
    {"4: a tie goes to the lower index", 4, RGB(64, 64, 64), 0, RGB(0, 0, 0)},
    {"4: medium grey is light grey here", 4, RGB(160, 160, 164), 7, RGB(192, 192, 192)},
    {"4: no money green", 4, RGB(192, 220, 192), 7, RGB(192, 192, 192)},
    {"1: luminance 128 is white", 1, RGB(128, 128, 128), 1, RGB(255, 255, 255)},
    {"1: luminance 127 is black", 1, RGB(127, 127, 127), 0, RGB(0, 0, 0)},
    {"1: pure blue is dark", 1, RGB(0, 0, 255), 0, RGB(0, 0, 0)},
    {"1: pure green is light", 1, RGB(0, 255, 0), 1, RGB(255, 255, 255)},
    {"1: pure red is dark", 1, RGB(255, 0, 0), 0, RGB(0, 0, 0)},
    {"16: truncated to 5-6-5, shown widened", 16, RGB(255, 128, 7), 0xFF8200, RGB(255, 130, 0)},
    {"16: full white stays white", 16, RGB(255, 255, 255), 0xFFFFFF, RGB(255, 255, 255)},
    {"16: low bits vanish", 16, RGB(7, 3, 7), 0, RGB(0, 0, 0)},
    {"24: exact", 24, RGB(1, 2, 3), 0x010203, RGB(1, 2, 3)},
    {"24: PALETTERGB is exact too", 24, PALETTERGB(9, 8, 7), 0x090807, RGB(9, 8, 7)},
    {"24: an unknown high byte is ignored", 24, 0x10000000 | RGB(4, 5, 6), 0x040506, RGB(4, 5, 6)},
};

TEST_F(ScreenTest, RgbBrushesShowTheNearestColourOfTheDepth) {
    for (const RgbCase &c : kRgbCases) {
        SCOPED_TRACE(c.what);
        Reset(c.bitsPerPixel);
        HDC hdc = ScreenDC();
        Select(hdc, c.brush);
        PatBlt(hdc, 0, 0, 1, 1, PATCOPY);
        EXPECT_EQ(TestGetPixelValue(0, 0), c.stored);
        EXPECT_EQ(TestGetPixel(0, 0), c.shown);
        uint32_t rgb = 0;
        ScreenReadRGB(0, 0, 1, 1, &rgb, 1);
        // ScreenReadRGB puts red in the high byte, while a COLORREF has it in the low one, so the
        // expected value is put together channel by channel.
        EXPECT_EQ(rgb, uint32_t(GetRValue(c.shown)) << 16 | GetGValue(c.shown) << 8 |
                           GetBValue(c.shown));
        DCDestroy(hdc);
    }
}

TEST_F(ScreenTest, ScreenReadRGBReadsBlackOutsideTheScreen) {
    HDC hdc = ScreenDC();
    PatBlt(hdc, 0, 0, 32, 24, WHITENESS);
    uint32_t out[3 * 2];
    // The last argument is the row stride in pixels. With 3 for a width of 2, the second row
    // starts at out[3]; out[1] is screen (0, 23), the only pixel of the four on the screen.
    ScreenReadRGB(-1, 23, 2, 2, out, 3);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[1], 0xFFFFFFu);
    EXPECT_EQ(out[3], 0u);
    EXPECT_EQ(out[4], 0u);
    DCDestroy(hdc);
}

} // namespace
