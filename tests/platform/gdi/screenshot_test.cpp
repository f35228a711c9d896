// The BMP picture of the screen: its headers, row order and padding.
#include "gdi_fixture.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Paints a few pixels, writes the screen to a BMP in the test's temporary folder and checks the
// file byte by byte. This helper reads a little-endian number of up to 4 bytes by starting at its
// highest byte, so a pixel stored blue, green, red reads as 0xRRGGBB. The files are removed at the
// end of their tests.
uint32_t Le(const std::vector<uint8_t> &b, size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; i--)
        value = value << 8 | b[at + size_t(i)];
    return value;
}

TEST_F(ScreenTest, BmpHeadersRowsAndPadding) {
    Reset(24, 5, 3); // rows of 15 bytes, padded to 16
    HDC hdc = ScreenDC();
    Select(hdc, RGB(0x11, 0x22, 0x33));
    PatBlt(hdc, 0, 0, 1, 1, PATCOPY); // top-left
    Select(hdc, RGB(0xAA, 0xBB, 0xCC));
    PatBlt(hdc, 4, 2, 1, 1, PATCOPY); // bottom-right
    DCDestroy(hdc);
    std::string path = ::testing::TempDir() + "gdi_screenshot.bmp";
    ASSERT_TRUE(TestWriteScreenshot(path.c_str()));
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
    // 14 bytes of file header and 40 of info header come before the pixels.
    ASSERT_EQ(b.size(), 54u + 3 * 16);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(Le(b, 2, 4), b.size());
    EXPECT_EQ(Le(b, 10, 4), 54u);
    EXPECT_EQ(Le(b, 14, 4), 40u);
    EXPECT_EQ(Le(b, 18, 4), 5u);
    EXPECT_EQ(Le(b, 22, 4), 3u) << "positive height: bottom row first";
    EXPECT_EQ(Le(b, 26, 2), 1u);
    EXPECT_EQ(Le(b, 28, 2), 24u);
    EXPECT_EQ(Le(b, 30, 4), 0u);
    EXPECT_EQ(Le(b, 34, 4), 48u);
    EXPECT_EQ(Le(b, 6, 4), 0u) << "reserved";
    // Pixels per metre: 96 / 0.0254 is 3779.5, rounded up.
    EXPECT_EQ(Le(b, 38, 4), 3780u) << "96 dpi across";
    EXPECT_EQ(Le(b, 42, 4), 3780u) << "and down";
    EXPECT_EQ(Le(b, 46, 4), 0u) << "colours used";
    EXPECT_EQ(Le(b, 50, 4), 0u) << "important colours";
    // The bottom row comes first, pixels blue-green-red.
    EXPECT_EQ(Le(b, 54 + 4 * 3, 3), 0xAABBCCu);
    // The top row is the last of three, so two padded rows of 16 bytes precede it.
    EXPECT_EQ(Le(b, 54 + 2 * 16, 3), 0x112233u);
    EXPECT_EQ(b[54 + 15], 0) << "padding";
    std::remove(path.c_str());
}

TEST_F(ScreenTest, BmpOfAPaletteScreenShowsTheColours) {
    Reset(8, 2, 1);
    HDC hdc = ScreenDC();
    Select(hdc, RGB(0, 0, 255));
    PatBlt(hdc, 1, 0, 1, 1, PATCOPY);
    DCDestroy(hdc);
    std::string path = ::testing::TempDir() + "gdi_screenshot8.bmp";
    ASSERT_TRUE(ScreenWriteBMP(path.c_str()));
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
    // The file has 3 bytes per pixel here too, with no colour table: one row of 6 bytes, padded to
    // 8.
    ASSERT_EQ(b.size(), 54u + 8);
    EXPECT_EQ(Le(b, 54, 3), 0u);
    EXPECT_EQ(Le(b, 57, 3), 0x0000FFu) << "blue as blue-green-red bytes";
    std::remove(path.c_str());
}

TEST_F(ScreenTest, BmpThatCannotBeWrittenFails) {
    EXPECT_FALSE(TestWriteScreenshot("/nonexistent-folder/shot.bmp"));
    EXPECT_FALSE(TestWriteScreenshot(nullptr));
    EXPECT_FALSE(TestWriteScreenshot(""));
    // This device can be opened but refuses the data, and with buffered output the error may show
    // up only on flush or close.
    EXPECT_FALSE(TestWriteScreenshot("/dev/full")) << "a failed write is not a success";
}

} // namespace
