// The background's painting: band colours and rows read back from the
// screen, backgroundStyle, the engine's hook, the status text, the palette.
#include "background_fixture.h"

namespace {

// The tests on this fixture fill installContext first, then call PaintedWindow, which does the
// painting, and then read colours back with At.
class PaintTest : public BackgroundTest {
  protected:
    // A shown window whose client area is exactly width x height, painted once.
    HWND PaintedWindow(int width, int height) {
        // Or-ing keeps the flags a test has already set, such as PF_PALETTE. The window starts
        // hidden so that it gets its final size before it is first shown.
        installContext.payloadFlags |= WINDOWMODE_HIDDEN;
        const HWND hwnd = StartWindow();
        // A popup: a sizing frame on every side, no caption.
        const int frameX = 2 * GetSystemMetrics(SM_CXFRAME);
        const int frameY = 2 * GetSystemMetrics(SM_CYFRAME);
        MoveWindow(hwnd, 0, 0, width + frameX, height + frameY, FALSE);
        ShowWindow(hwnd, SW_SHOW);
        // UpdateWindow paints at once, but only if there is an invalid area, so the whole client
        // area is marked first. The pixels can be read as soon as it returns.
        InvalidateRect(hwnd, nullptr, FALSE);
        UpdateWindow(hwnd);
        client = Info(hwnd).clientRect;
        // EXPECT is used because ASSERT needs a void function. On a wrong size the test goes on
        // and its pixel checks run against that size.
        EXPECT_EQ(client.right - client.left, width);
        EXPECT_EQ(client.bottom - client.top, height);
        return hwnd;
    }
    // Takes coordinates relative to the client area. It relies on the client rectangle that
    // PaintedWindow stores, which is all zero before that call.
    COLORREF At(int x, int y) { return TestGetPixel(client.left + x, client.top + y); }
    RECT client{};
};

// The worked gradient: pure blue at the top, black at the bottom; at 480 rows
// band 0 is rows -1..4 and every later band 5 rows.
TEST_F(PaintTest, BlueToBlackAt640x480) {
    // Band i has blue 255 - 255 * i / 95 with the quotient truncated. Row 235 is in band 47: 11985
    // / 95 gives 126, so blue is 129. Row 240 starts band 48: 12240 / 95 gives 128, so blue is
    // 127.
    const struct {
        int row;
        int blue;
    } rows[] = {{0, 255},   {4, 255}, {5, 253}, {10, 250}, {235, 129}, {239, 129},
                {240, 127}, {470, 3}, {474, 3}, {475, 0},  {479, 0}};
    for (int depth : {24}) {
        Reset(800, 600, depth);
        // The last three values are signed differences from the start colour, not an end colour.
        SetGradient(0, 0, 255, 0, 0, -255);
        PaintedWindow(640, 480);
        for (const auto &r : rows) {
            EXPECT_EQ(At(0, r.row), RGB(0, 0, r.blue)) << "row " << r.row << " at " << depth;
            EXPECT_EQ(At(639, r.row), RGB(0, 0, r.blue)) << "row " << r.row << " at " << depth;
        }
    }
}

TEST_F(PaintTest, SmallHeightsShowTheLaterBands) {
    // Red 0 -> 255: band i is red 255 * i / 95.
    const struct {
        // The expected rows fit a band i that starts at row height * i / 96 in whole division. At
        // 600 rows band 2 starts at 1200 / 96 = 12. At 95 rows band 1 starts at 95 / 96 = 0, which
        // leaves band 0 no visible row.
        const char *what;
        int height;
        int row;
        int band;
    } cases[] = {
        {"one row shows the end colour", 1, 0, 95},
        {"50 rows: row 0 is band 1", 50, 0, 1},
        {"50 rows: the bottom row is band 95", 50, 49, 95},
        {"95 rows: band 0 does not show", 95, 0, 1},
        {"96 rows: band 0 shows", 96, 0, 0},
        {"600 rows: band 0 is rows -1..5", 600, 5, 0},
        {"600 rows: band 1 starts at row 6", 600, 6, 1},
        {"600 rows: band 1 ends at row 11", 600, 11, 1},
        {"600 rows: band 2 starts at row 12", 600, 12, 2},
    };
    for (const auto &c : cases) {
        // The screen is 700 rows high so that the bottom of the 600-row client area still lies on
        // it.
        Reset(800, 700, 24);
        SetGradient(0, 0, 0, 255, 0, 0);
        PaintedWindow(100, c.height);
        EXPECT_EQ(At(50, c.row), RGB(255 * c.band / 95, 0, 0)) << c.what;
    }
}

TEST_F(PaintTest, ZeroHeightPaintsNothing) {
    Reset(800, 600, 24);
    // With no change over the bands each of them is white, so a stray band of any number would
    // show up as white.
    SetGradient(255, 255, 255, 0, 0, 0);
    PaintedWindow(100, 0);
    EXPECT_EQ(installContext.clientHeight, 0);
    EXPECT_NE(At(50, 0), RGB(255, 255, 255)) << "the row below the client area stays unpainted";
}

// The product delta * band is held in 16 signed bits before it is divided by 95, and the sum with
// the start is clamped to 0..255. With delta 400, band 81 gives 32400, which fits, and clamps to
// 255. Band 82 gives 32800, which wraps to -32736 and clamps to 0. Delta 344 still fits at band 95
// with 32680, while 345 gives 32775 and wraps.
TEST_F(PaintTest, BandColoursIn16BitArithmetic) {
    const struct {
        const char *what;
        int16_t start, delta;
        int band, value;
    } cases[] = {
        {"delta 400: band 0", 0, 400, 0, 0},
        {"delta 400: band 23", 0, 400, 23, 96},
        {"delta 400: clamped from band 61", 0, 400, 61, 255},
        {"delta 400: clamped to band 81", 0, 400, 81, 255},
        {"delta 400: the product wraps at band 82", 0, 400, 82, 0},
        {"delta 400: band 95", 0, 400, 95, 0},
        {"delta 345: band 94", 0, 345, 94, 255},
        {"delta 345: band 95 wraps", 0, 345, 95, 0},
        {"delta 344: band 94", 0, 344, 94, 255},
        {"delta 344: band 95", 0, 344, 95, 255},
        {"start 300: clamped at band 0", 300, -100, 0, 255},
        {"start 300: band 43", 300, -100, 43, 255},
        {"start 300: band 44", 300, -100, 44, 254},
        {"start 300: band 95", 300, -100, 95, 200},
        {"negative start clamps to 0", -50, 100, 0, 0},
        {"division truncates toward zero", 0, -1, 95, 0},
    };
    for (const auto &c : cases) {
        // Each channel is tried alone with the other two at zero. GradientBandColor is called
        // directly, so no window is needed.
        for (int channel = 0; channel < 3; ++channel) {
            int16_t start[3] = {0, 0, 0}, delta[3] = {0, 0, 0};
            start[channel] = c.start;
            delta[channel] = c.delta;
            SetGradient(start[0], start[1], start[2], delta[0], delta[1], delta[2]);
            const COLORREF colour = GradientBandColor(c.band);
            const int values[3] = {GetRValue(colour), GetGValue(colour), GetBValue(colour)};
            EXPECT_EQ(values[channel], c.value) << c.what << ", channel " << channel;
        }
    }
}

TEST_F(PaintTest, WrappedBandsArePaintedWhereTheyFall) {
    Reset(800, 600, 24);
    SetGradient(0, 0, 0, 0, 400, 0);
    PaintedWindow(100, 480);
    // At 480 rows band i starts at row 5 * i from band 1 on, so these rows are the first of bands
    // 23, 61 and 82.
    EXPECT_EQ(At(0, 23 * 5), RGB(0, 96, 0));
    EXPECT_EQ(At(0, 61 * 5), RGB(0, 255, 0));
    EXPECT_EQ(At(0, 82 * 5), RGB(0, 0, 0));
}

// The deciding value is style & 3: 4 and 0xFC leave 0 there and keep the gradient, although higher
// bits are set.
TEST_F(PaintTest, OnlyTheLowTwoBitsOfBackgroundStyleStopTheGradient) {
    const struct {
        uint8_t style;
        bool bands;
    } cases[] = {{0, true}, {1, false},   {2, false},   {3, false},
                 {4, true}, {0xFC, true}, {0xFF, false}};
    for (const auto &c : cases) {
        Reset(800, 600, 24);
        // A zero delta makes the whole area blue, so one pixel tells whether the bands were
        // painted.
        SetGradient(0, 0, 255, 0, 0, 0);
        installContext.backgroundStyle = c.style;
        PaintedWindow(100, 100);
        EXPECT_EQ(At(10, 10) == RGB(0, 0, 255), c.bands) << "backgroundStyle " << int(c.style);
    }
}

// Accepts the two colours of the text box, letters and ground, so the text tests need not know the
// shape of the glyphs. The red gradient fails it.
bool IsWhiteOrBlack(COLORREF c) {
    return c == RGB(255, 255, 255) || c == RGB(0, 0, 0);
}

class StatusText : public PaintTest {};

// Characters are taken as 8 x 16 pixels. The five letters of "Setup" fill columns 0..39 and rows
// 184..199, so column 40 and row 183 are the first ones outside.
TEST_F(StatusText, WhiteOnBlackAtTheBottomLeft) {
    Reset(800, 600, 24);
    SetGradient(255, 0, 0, 0, 0, 0);
    installContext.statusText = "Setup";
    PaintedWindow(300, 200);
    for (int y = 184; y < 200; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_TRUE(IsWhiteOrBlack(At(x, y))) << x << "," << y;
    EXPECT_EQ(At(40, 190), RGB(255, 0, 0)) << "the box is as wide as the text";
    EXPECT_EQ(At(10, 183), RGB(255, 0, 0)) << "and as high";
}

TEST_F(StatusText, NullOrEmptyDrawsNoText) {
    for (const char *text : {static_cast<const char *>(nullptr), ""}) {
        Reset(800, 600, 24);
        SetGradient(255, 0, 0, 0, 0, 0);
        installContext.statusText = text;
        // The count is compared with its value before painting, so calls made earlier do not
        // matter.
        const unsigned before = TestCallCount("TextOut");
        PaintedWindow(300, 200);
        EXPECT_EQ(TestCallCount("TextOut"), before);
        EXPECT_EQ(At(0, 199), RGB(255, 0, 0));
    }
}

// The 16-row box sits on the bottom edge, so in a client area of 10 rows its upper 6 rows are cut
// off and it covers the full height.
TEST_F(StatusText, TallerThanTheClientAreaShowsItsLowerPart) {
    Reset(800, 600, 24);
    SetGradient(255, 0, 0, 0, 0, 0);
    installContext.statusText = "Tall";
    PaintedWindow(300, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_TRUE(IsWhiteOrBlack(At(x, y))) << x << "," << y;
}

// The engine's hook: what it found, and a green square of its own.
struct HookSeen {
    int calls = 0;
    HWND hwnd = 0;
    COLORREF bottomLeft = 0;
    COLORREF topLeft = 0;
    RECT client{};
} hookSeen;

// The hook is a plain function pointer and cannot carry state, so it leaves its findings in
// hookSeen. The test must fill in hookSeen.client beforehand, because the pixels are read through
// it.
uint16_t RecordingHook(HWND hwnd, HDC hdc) {
    ++hookSeen.calls;
    hookSeen.hwnd = hwnd;
    hookSeen.bottomLeft = TestGetPixel(hookSeen.client.left, hookSeen.client.bottom - 1);
    hookSeen.topLeft = TestGetPixel(hookSeen.client.left, hookSeen.client.top);
    const HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
    // The old brush is selected back before the green one is deleted, since a brush must not be
    // deleted while a device context holds it.
    const HGDIOBJ old = SelectObject(hdc, green);
    PatBlt(hdc, 0, 0, 10, 10, PATCOPY);
    SelectObject(hdc, old);
    DeleteObject(green);
    installContext.statusText = "Hook"; // the text drawn is the one the hook leaves
    return 0;
}

TEST_F(StatusText, HookRunsBetweenTheGradientAndTheText) {
    Reset(800, 600, 24);
    SetGradient(255, 0, 0, 0, 0, 0);
    PaintedWindow(300, 200); // first paint without a hook, to learn the client area
    hookSeen = HookSeen{};
    hookSeen.client = client;
    // These 25 characters would make a box 200 pixels wide, while the hook's "Hook" needs 32.
    // Column 40 therefore tells which of the two was drawn.
    installContext.statusText = "A much longer status text";
    displayGraphicsProc = RecordingHook;
    InvalidateRect(hwndBackground, nullptr, FALSE);
    UpdateWindow(hwndBackground);
    EXPECT_EQ(hookSeen.calls, 1);
    EXPECT_EQ(hookSeen.hwnd, hwndBackground);
    EXPECT_EQ(hookSeen.topLeft, RGB(255, 0, 0)) << "the gradient comes first";
    EXPECT_EQ(hookSeen.bottomLeft, RGB(255, 0, 0)) << "the text comes after the hook";
    EXPECT_EQ(At(5, 5), RGB(0, 255, 0)) << "what the hook drew stays";
    EXPECT_TRUE(IsWhiteOrBlack(At(20, 195)));
    EXPECT_EQ(At(40, 195), RGB(255, 0, 0)) << "the hook's shorter text was drawn";
}

TEST_F(PaintTest, PaletteOnlyOnDisplaysOf8BitsOrMore) {
    const struct {
        int depth;
        bool palette;
        // At 16 bits a channel has only 5 or 6 bits and at 4 bits there are 16 colours, so values
        // such as 253 cannot be expected back unchanged.
        bool exact; // band colours show exactly
    } cases[] = {{4, false, false}, {8, true, true}, {16, true, false}, {24, true, true}};
    for (const auto &c : cases) {
        Reset(800, 600, c.depth);
        installContext.payloadFlags = PF_PALETTE;
        SetGradient(0, 0, 255, 0, 0, -255);
        PaintedWindow(640, 480);
        EXPECT_EQ(hGradientPalette != 0, c.palette) << c.depth << " bits";
        if (c.exact) {
            EXPECT_EQ(At(0, 5), RGB(0, 0, 253)) << c.depth << " bits";
            EXPECT_EQ(At(0, 240), RGB(0, 0, 127)) << c.depth << " bits";
        }
    }
}

TEST_F(PaintTest, NoPaletteWithoutTheFlag) {
    // 8 bits is a depth at which the flag does bring a palette, so its absence here comes from the
    // flag alone.
    Reset(800, 600, 8);
    SetGradient(0, 0, 255, 0, 0, -255);
    PaintedWindow(640, 480);
    EXPECT_EQ(hGradientPalette, 0);
}

TEST_F(PaintTest, PaletteBlockThatCannotBeHadMeansRgbBrushes) {
    // Either the block is not allocated or it cannot be locked. Both must leave no palette, and
    // the bands must still be painted in their exact colours.
    for (TestFault fault : {TEST_FAULT_GLOBALALLOC, TEST_FAULT_GLOBALLOCK}) {
        Reset(800, 600, 24);
        installContext.payloadFlags = PF_PALETTE;
        SetGradient(0, 0, 255, 0, 0, -255);
        TestFailCall(fault, 0, 1);
        PaintedWindow(640, 480);
        EXPECT_EQ(hGradientPalette, 0) << "fault " << fault;
        EXPECT_EQ(At(0, 5), RGB(0, 0, 253)) << "fault " << fault;
    }
}

} // namespace
