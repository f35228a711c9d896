// PatBlt and FillRect: where they paint (clip rectangles, the screen's edges,
// origins, negative sizes) and what each raster operation stores.
#include "gdi_fixture.h"

#include <climits>
#include <vector>

namespace {

// Paints through DCs with different origins and clip lists and compares the screen with the
// expected rectangles, then checks the raster operations, FillRect and ScreenFillRect. A DC's
// origin moves the coordinates given to PatBlt, while clip rectangles and expected results are in
// screen coordinates. Tables drive the two larger tests, and each of their rows starts from a
// fresh black screen, so whatever shows colour was painted by that row.
struct ClipCase {
    const char *what;
    // Added to x and y: with origin (5, 4), a 5 x 5 square at (-2, -2) covers (3, 2) to (8, 7),
    // and the client area cuts it to (5, 4) to (8, 7).
    POINT origin;
    std::vector<RECT> clips; // empty: a DC clipped to the screen only
    bool noClipRects;        // a clip list that is there but empty
    // A negative size extends back from the point: x 10 with width -4 covers columns 6 to 9. Sums
    // may pass the int range and must not wrap onto the screen; INT_MIN + 10 + INT_MAX is 9, so
    // that row paints columns 0 to 8.
    int x, y, width, height;
    std::vector<RECT> painted; // screen rectangles that must turn white
};

// One line per case reads better than the formatter's layout.
// clang-format off
const ClipCase kClipCases[] = {
    {"inside the screen", {0, 0}, {}, false, 2, 3, 4, 5, {{2, 3, 6, 8}}},
    {"cut at the top-left corner", {0, 0}, {}, false, -5, -5, 10, 10, {{0, 0, 5, 5}}},
    {"cut at the bottom-right corner", {0, 0}, {}, false, 30, 20, 10, 10, {{30, 20, 32, 24}}},
    {"negative width extends left", {0, 0}, {}, false, 10, 10, -4, 3, {{6, 10, 10, 13}}},
    {"negative height extends up", {0, 0}, {}, false, 10, 10, 3, -4, {{10, 6, 13, 10}}},
    {"zero width paints nothing", {0, 0}, {}, false, 10, 10, 0, 5, {}},
    {"zero height paints nothing", {0, 0}, {}, false, 10, 10, 5, 0, {}},
    {"origin moves, client area clips", {5, 4}, {{5, 4, 15, 12}}, false, -2, -2, 5, 5,
     {{5, 4, 8, 7}}},
    {"row -1 of a client area is clipped", {0, 6}, {{0, 6, 32, 24}}, false, 0, -1, 32, 2,
     {{0, 6, 32, 7}}},
    {"two update rectangles", {0, 0}, {{0, 0, 8, 8}, {20, 10, 32, 24}}, false, 4, 4, 20, 10,
     {{4, 4, 8, 8}, {20, 10, 24, 14}}},
    {"clip rectangle partly off the screen", {0, 0}, {{-5, -5, 4, 4}}, false, 0, 0, 32, 24,
     {{0, 0, 4, 4}}},
    {"negative origin", {-10, -10}, {}, false, 12, 12, 4, 4, {{2, 2, 6, 6}}},
    {"an empty update region paints nothing", {0, 0}, {}, true, 0, 0, 32, 24, {}},
    {"empty clip rectangles are skipped", {0, 0}, {{5, 5, 5, 9}, {1, 1, 3, 2}}, false, 0, 0, 32,
     24, {{1, 1, 3, 2}}},
    {"x + width past INT_MAX paints nothing", {0, 0}, {}, false, INT_MAX - 1, 0, INT_MAX, 5, {}},
    {"from INT_MIN across to the screen", {0, 0}, {}, false, INT_MIN + 10, 0, INT_MAX, 2,
     {{0, 0, 9, 2}}},
    {"origin plus x past INT_MAX", {100, 0}, {}, false, INT_MAX - 50, 0, 10, 5, {}},
};
// clang-format on

bool InAny(const std::vector<RECT> &rects, int x, int y) {
    // Right and bottom are excluded, as in a RECT, so an empty rectangle contains no pixel.
    for (const RECT &r : rects) {
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
            return true;
    }
    return false;
}

class PatBltClip : public ScreenTest {};

TEST_F(PatBltClip, PaintsExactlyTheClippedRectangle) {
    for (const ClipCase &c : kClipCases) {
        SCOPED_TRACE(c.what);
        Reset(8);
        // A null list means no clipping but the screen's, while a list with a count of 0 clips
        // everything away. An empty vector alone cannot tell the two apart, hence noClipRects.
        const RECT *clips = c.clips.empty() ? nullptr : c.clips.data();
        RECT none = {0, 0, 0, 0};
        // Supplies a non-null address only; the count passed with it is 0.
        if (c.noClipRects)
            clips = &none;
        HDC hdc =
            DCCreate(1, c.origin.x, c.origin.y, clips, c.noClipRects ? 0 : int(c.clips.size()));
        ASSERT_NE(hdc, 0);
        // The fresh DC's brush is the white stock brush.
        EXPECT_TRUE(PatBlt(hdc, c.x, c.y, c.width, c.height, PATCOPY));
        // The whole screen is compared, so paint outside the expected rectangles fails as well as
        // paint that is missing.
        for (int y = 0; y < ScreenHeight(); y++) {
            for (int x = 0; x < ScreenWidth(); x++) {
                COLORREF want = InAny(c.painted, x, y) ? RGB(255, 255, 255) : RGB(0, 0, 0);
                ASSERT_EQ(TestGetPixel(x, y), want) << "at " << x << "," << y;
            }
        }
        DCDestroy(hdc);
    }
}

// Palette depths combine stored indices and not colours. At 8 bits red is 249 and blue 252, so
// PATINVERT stores 5 and DSTINVERT 6. At 24 bits 0xFF0000 ^ 0x0000FF is 0xFF00FF. On the 1-bit
// screen red is stored as 0, so inverting it gives 1.
struct RopCase {
    const char *what;
    int bitsPerPixel;
    DWORD rop;
    BOOL result;
    DWORD stored; // the value at the painted pixel afterwards
};

// The screen starts red, the brush is blue.
const RopCase kRopCases[] = {
    {"PATCOPY 8-bit", 8, PATCOPY, TRUE, 252},
    {"PATINVERT 8-bit XORs indices", 8, PATINVERT, TRUE, 249 ^ 252},
    {"DSTINVERT 8-bit flips the index", 8, DSTINVERT, TRUE, 255 - 249},
    {"BLACKNESS 8-bit", 8, BLACKNESS, TRUE, 0},
    {"WHITENESS 8-bit", 8, WHITENESS, TRUE, 255},
    {"a source operation is refused", 8, 0x00CC0020 /* SRCCOPY */, FALSE, 249},
    {"PATINVERT 24-bit", 24, PATINVERT, TRUE, 0xFF00FF},
    {"DSTINVERT 24-bit", 24, DSTINVERT, TRUE, 0x00FFFF},
    {"WHITENESS 4-bit", 4, WHITENESS, TRUE, 15},
    {"DSTINVERT 4-bit", 4, DSTINVERT, TRUE, 9 ^ 15},
    {"DSTINVERT 1-bit", 1, DSTINVERT, TRUE, 1},
    {"WHITENESS 16-bit", 16, WHITENESS, TRUE, 0xFFFFFF},
};

TEST_F(ScreenTest, RasterOperations) {
    for (const RopCase &c : kRopCases) {
        SCOPED_TRACE(c.what);
        Reset(c.bitsPerPixel);
        HDC hdc = ScreenDC();
        Select(hdc, RGB(255, 0, 0));
        // A 4 x 4 red square; the operation then covers only the inner 2 x 2, which leaves a red
        // border to compare.
        PatBlt(hdc, 0, 0, 4, 4, PATCOPY);
        Select(hdc, RGB(0, 0, 255));
        // For the refused operation the pixel must still hold the red index 249.
        EXPECT_EQ(PatBlt(hdc, 1, 1, 2, 2, c.rop), c.result);
        EXPECT_EQ(TestGetPixelValue(1, 1), c.stored);
        EXPECT_EQ(TestGetPixelValue(0, 0), TestGetPixelValue(3, 3)) << "outside stays red";
        DCDestroy(hdc);
    }
}

TEST_F(ScreenTest, OverlappingClipRectanglesInvertOnce) {
    // Pixel (7, 7) lies in all three rectangles and (2, 7) in two. Inverting once per rectangle
    // would turn (2, 7) black again, so white up to column 14 shows a single inversion.
    const RECT clips[] = {{0, 0, 10, 10}, {5, 5, 15, 15}, {0, 0, 15, 15}};
    HDC hdc = DCCreate(1, 0, 0, clips, 3);
    PatBlt(hdc, 0, 0, 32, 24, DSTINVERT);
    EXPECT_EQ(Row(7, 0, 17, RGB(255, 255, 255)), "###############..");
    EXPECT_EQ(Row(14, 0, 17, RGB(255, 255, 255)), "###############..");
    DCDestroy(hdc);
}

TEST_F(ScreenTest, NullBrushPaintsNothing) {
    HDC hdc = ScreenDC();
    SelectObject(hdc, GetStockObject(NULL_BRUSH));
    EXPECT_TRUE(PatBlt(hdc, 0, 0, 32, 24, PATCOPY));
    // Succeeds without painting even for an operation that would change the pixels already there.
    EXPECT_TRUE(PatBlt(hdc, 0, 0, 32, 24, PATINVERT));
    EXPECT_EQ(TestGetPixel(5, 5), RGB(0, 0, 0));
    DCDestroy(hdc);
}

TEST_F(ScreenTest, DrawingOnADestroyedOrUnknownDCFails) {
    HDC hdc = ScreenDC();
    DCDestroy(hdc);
    EXPECT_FALSE(PatBlt(hdc, 0, 0, 4, 4, WHITENESS));
    EXPECT_FALSE(PatBlt(0, 0, 0, 4, 4, WHITENESS));
    RECT r = {0, 0, 4, 4};
    EXPECT_EQ(FillRect(hdc, &r, HBRUSH(GetStockObject(WHITE_BRUSH))), 0);
    // The failed calls must not have painted either.
    EXPECT_EQ(TestGetPixel(1, 1), RGB(0, 0, 0));
}

TEST_F(ScreenTest, FillRectExcludesRightAndBottomAndSkipsInvertedRectangles) {
    const RECT client = {4, 2, 20, 12};
    HDC hdc = DCCreate(1, 4, 2, &client, 1);
    HBRUSH white = HBRUSH(GetStockObject(WHITE_BRUSH));
    // With the origin at (4, 2) this covers screen columns 5 to 7 and rows 3 and 4, so row 5 stays
    // black.
    RECT r = {1, 1, 4, 3};
    EXPECT_EQ(FillRect(hdc, &r, white), 1);
    EXPECT_EQ(Row(3, 4, 10, RGB(255, 255, 255)), ".###..");
    EXPECT_EQ(Row(5, 4, 10, RGB(255, 255, 255)), "......");
    // Unlike a negative size in PatBlt, swapped edges are not turned round: (8, 6) is client (4,
    // 4), which the turned rectangle would cover.
    RECT inverted = {6, 6, 2, 2};
    EXPECT_EQ(FillRect(hdc, &inverted, white), 1);
    EXPECT_EQ(TestGetPixel(8, 6), RGB(0, 0, 0));
    EXPECT_EQ(FillRect(hdc, nullptr, white), 0);
    EXPECT_EQ(FillRect(hdc, &r, HBRUSH(GetStockObject(DEFAULT_PALETTE))), 0) << "not a brush";
    DCDestroy(hdc);
}

TEST_F(ScreenTest, ScreenFillRectClipsOnlyToTheScreen) {
    // Starts left of the screen and ends past its right and bottom edges; no DC is involved, so no
    // clip list applies.
    RECT frame = {-3, 20, 40, 30};
    ScreenFillRect(&frame, RGB(0, 0, 255));
    EXPECT_EQ(TestGetPixel(0, 23), RGB(0, 0, 255));
    EXPECT_EQ(TestGetPixel(31, 20), RGB(0, 0, 255));
    EXPECT_EQ(TestGetPixel(31, 19), RGB(0, 0, 0));
}

} // namespace
