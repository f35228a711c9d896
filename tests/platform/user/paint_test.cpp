// Invalidation, the update region, paint and window DCs, read back from the
// pixels of a 24-bit screen.
#include "user_fixture.h"

namespace {

constexpr DWORD kCaptionStyle = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX;
constexpr COLORREF kBlack = RGB(0, 0, 0), kWhite = RGB(255, 255, 255);

// Gives the paint tests a window in a known state and ways to read back its update rectangle and
// the screen's pixels. Tests compare in client coordinates with Update and in screen coordinates
// with Row, and for a pop-up without a frame the two differ by the window's position, (10, 20).
class PaintTest : public UserTest {
  protected:
    // A shown, painted pop-up at (10, 20), 200 x 100, its client all black.
    HWND ShownBlack() {
        HWND hwnd = Create(WS_POPUP | WS_VISIBLE);
        // The first paint, which erases to white, must be over before the black fill; left
        // pending, it would later wipe the black out.
        UpdateWindow(hwnd);
        HDC hdc = GetDC(hwnd);
        PatBlt(hdc, 0, 0, 200, 100, BLACKNESS);
        ReleaseDC(hwnd, hdc);
        // The messages of creating and painting are dropped, so a test's log starts with what the
        // test itself causes.
        log().clear();
        return hwnd;
    }

    // Returns the rectangle by value so that it can stand inside an expectation. An empty region
    // reads as {0, 0, 0, 0}.
    static RECT Update(HWND hwnd) {
        RECT rect;
        TestGetUpdateRect(hwnd, &rect);
        return rect;
    }

    // '#' where a screen row shows `color`, '.' elsewhere.
    static std::string Row(int y, int x0, int x1, COLORREF color) {
        std::string row;
        // x1 itself is not read, so the string has x1 - x0 characters.
        for (int x = x0; x < x1; x++)
            row += TestGetPixel(x, y) == color ? '#' : '.';
        return row;
    }
};

TEST_F(PaintTest, ShowingInvalidatesAndUpdateWindowPaintsAtOnce) {
    HWND hwnd = Create(kCaptionStyle);
    EXPECT_EQ(Update(hwnd), (RECT{0, 0, 0, 0}));
    ShowWindow(hwnd, SW_SHOW);
    // The window is 200 x 100. The sizing frame takes 4 on each side and the caption 20 rows,
    // which leaves 200 - 8 = 192 by 100 - 8 - 20 = 72.
    EXPECT_EQ(Update(hwnd), (RECT{0, 0, 192, 72}));
    log().clear();
    UpdateWindow(hwnd);
    // WM_ERASEBKGND comes second because BeginPaint sends it while the procedure is already
    // handling WM_PAINT.
    EXPECT_EQ(Messages(), (std::vector<UINT>{WM_PAINT, WM_ERASEBKGND}));
    EXPECT_EQ(Update(hwnd), (RECT{0, 0, 0, 0}));
    log().clear();
    UpdateWindow(hwnd);
    EXPECT_TRUE(log().empty()) << "nothing left to paint";
}

TEST_F(PaintTest, HiddenWindowsCollectNothingToPaint) {
    HWND hwnd = Create(WS_POPUP);
    // Invalidation of a hidden window is not kept for later, so UpdateWindow has nothing to send.
    InvalidateRect(hwnd, nullptr, TRUE);
    EXPECT_EQ(Update(hwnd), (RECT{0, 0, 0, 0}));
    log().clear();
    UpdateWindow(hwnd);
    EXPECT_TRUE(log().empty());
}

// The region is kept as one rectangle. Two separate ones grow it to the smallest left and top and
// the largest right and bottom, here (10, 10, 70, 80), and parts outside the client area are cut
// off: -10 becomes 0 and 150 becomes 100.
TEST_F(PaintTest, InvalidationGathersIntoABoundingBoxInsideTheClientArea) {
    const struct {
        const char *what;
        std::vector<RECT> rects; // empty: the whole client area
        RECT expected;
    } cases[] = {
        {"the whole client area", {}, {0, 0, 200, 100}},
        {"one rectangle", {{10, 10, 20, 20}}, {10, 10, 20, 20}},
        {"two rectangles", {{10, 10, 20, 20}, {50, 60, 70, 80}}, {10, 10, 70, 80}},
        {"partly outside", {{-10, 90, 20, 150}}, {0, 90, 20, 100}},
        {"wholly outside", {{300, 0, 400, 50}}, {0, 0, 0, 0}},
        {"an empty rectangle", {{30, 30, 30, 40}}, {0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        HWND hwnd = ShownBlack();
        // An empty list stands for a null rectangle, which invalidates the whole client area.
        if (c.rects.empty())
            InvalidateRect(hwnd, nullptr, FALSE);
        for (const RECT &r : c.rects)
            InvalidateRect(hwnd, &r, FALSE);
        EXPECT_EQ(Update(hwnd), c.expected) << c.what;
        DestroyWindow(hwnd);
    }
}

// One rectangle cannot describe a hole, so validating part of it has an effect just when the part
// spans the full width or height and reaches a side. Rows 0 to 40 cover the box's top, which moves
// from 20 to 40; the square (40, 40, 60, 60) changes nothing, so no invalid pixel is lost.
TEST_F(PaintTest, ValidatingShrinksTheBoxOnlyByWholeSides) {
    const struct {
        const char *what;
        RECT validated;
        RECT expected;
    } cases[] = {
        {"all of it", {0, 0, 200, 100}, {0, 0, 0, 0}},
        {"the top", {0, 0, 200, 40}, {20, 40, 120, 80}},
        {"the bottom", {0, 50, 200, 100}, {20, 20, 120, 50}},
        {"the left", {0, 0, 50, 100}, {50, 20, 120, 80}},
        {"the right", {100, 0, 200, 100}, {20, 20, 100, 80}},
        {"a hole stays invalid", {40, 40, 60, 60}, {20, 20, 120, 80}},
        {"beside it", {150, 0, 200, 100}, {20, 20, 120, 80}},
    };
    for (const auto &c : cases) {
        HWND hwnd = ShownBlack();
        RECT invalid = {20, 20, 120, 80};
        InvalidateRect(hwnd, &invalid, FALSE);
        ValidateRect(hwnd, &c.validated);
        EXPECT_EQ(Update(hwnd), c.expected) << c.what;
        ValidateRect(hwnd, nullptr);
        EXPECT_EQ(Update(hwnd), (RECT{0, 0, 0, 0})) << c.what << ", then all";
        DestroyWindow(hwnd);
    }
}

TEST_F(PaintTest, EraseFillsTheUpdateRegionWithTheClassBrush) {
    HWND hwnd = ShownBlack();
    RECT invalid = {50, 30, 80, 60};
    InvalidateRect(hwnd, &invalid, TRUE);
    UpdateWindow(hwnd);
    // Client (50..79, 30..59) is screen (60..89, 50..79).
    EXPECT_EQ(Row(50, 55, 95, kWhite), ".....##############################.....");
    // Rows 49 and 80 lie just outside the region. They stay black, which shows that the top edge
    // is included and the bottom edge is not.
    EXPECT_EQ(Row(49, 55, 95, kWhite), "........................................");
    EXPECT_EQ(Row(79, 55, 95, kWhite), ".....##############################.....");
    EXPECT_EQ(Row(80, 55, 95, kWhite), "........................................");
}

TEST_F(PaintTest, PaintStructTellsTheRegionAndWhetherToErase) {
    const struct {
        const char *what;
        BOOL erase;
        bool procedureErases; // WM_ERASEBKGND answered by the default procedure
        std::vector<UINT> messages;
        BOOL fErase;
    } cases[] = {
        {"erased by the class brush", TRUE, true, {WM_PAINT, WM_ERASEBKGND}, FALSE},
        {"not asked to erase", FALSE, true, {WM_PAINT}, FALSE},
        {"erase left undone", TRUE, false, {WM_PAINT, WM_ERASEBKGND}, TRUE},
    };
    for (const auto &c : cases) {
        HWND hwnd = ShownBlack();
        PAINTSTRUCT seen{};
        // The lambda refers to seen and c, which belong to this pass of the loop, so it must not
        // stay installed after the pass ends.
        handler() = [&](HWND h, UINT message, WPARAM, LPARAM, LRESULT *result) {
            // Answering 0 says that the background was not erased, and BeginPaint passes that on
            // by leaving fErase TRUE.
            if (message == WM_ERASEBKGND && !c.procedureErases) {
                *result = 0;
                return true;
            }
            if (message != WM_PAINT)
                return false;
            // The paint structure is kept after EndPaint so that the expectations can read what
            // BeginPaint stored in it.
            BeginPaint(h, &seen);
            EndPaint(h, &seen);
            *result = 0;
            return true;
        };
        RECT invalid = {5, 6, 7, 8};
        InvalidateRect(hwnd, &invalid, c.erase);
        UpdateWindow(hwnd);
        EXPECT_EQ(Messages(), c.messages) << c.what;
        EXPECT_EQ(seen.rcPaint, invalid) << c.what;
        EXPECT_EQ(seen.fErase, c.fErase) << c.what;
        EXPECT_NE(seen.hdc, 0) << c.what;
        // Cleared before DestroyWindow, so the messages of the destruction no longer reach the
        // lambda.
        handler() = nullptr;
        DestroyWindow(hwnd);
    }
}

TEST_F(PaintTest, PaintDCClipsToTheUpdateRegion) {
    HWND hwnd = ShownBlack();
    handler() = [](HWND h, UINT message, WPARAM, LPARAM, LRESULT *result) {
        if (message != WM_PAINT)
            return false;
        PAINTSTRUCT paint;
        HDC hdc = BeginPaint(h, &paint);
        // The fill is far larger than the window on all sides, so the white that shows is exactly
        // what the DC's clipping lets through.
        PatBlt(hdc, -50, -50, 1000, 1000, WHITENESS);
        EndPaint(h, &paint);
        *result = 0;
        return true;
    };
    // Four pixels in one row: client (0..3, 2) is screen (10..13, 22). Row 22 read from x = 8
    // therefore starts with two dots, then four marks, and the rows above and below stay black.
    RECT invalid = {0, 2, 4, 3};
    InvalidateRect(hwnd, &invalid, FALSE);
    UpdateWindow(hwnd);
    EXPECT_EQ(Row(21, 8, 18, kWhite), "..........");
    EXPECT_EQ(Row(22, 8, 18, kWhite), "..####....");
    EXPECT_EQ(Row(23, 8, 18, kWhite), "..........");
}

// The frame: a black outer line, then grey to the sizing frame's width (4);
// the caption bar is navy, 20 rows.
TEST_F(PaintTest, WindowDCClipsToTheClientAreaInsideTheFrame) {
    HWND hwnd = Create(kCaptionStyle | WS_VISIBLE);
    // The pending paint is finished first, so that the black fill is the last thing drawn in the
    // client area.
    UpdateWindow(hwnd);
    HDC hdc = GetDC(hwnd);
    PatBlt(hdc, -100, -100, 1000, 1000, BLACKNESS);
    ReleaseDC(hwnd, hdc);
    const COLORREF grey = RGB(192, 192, 192), navy = RGB(0, 0, 128);
    // The client area starts at x = 10 + 4 = 14 and y = 20 + 4 + 20 = 44 and measures 192 x 72, so
    // its last pixel is (205, 115). The points on either side of that border show that the fill
    // stopped there.
    const struct {
        const char *what;
        int x, y;
        COLORREF expected;
    } pixels[] = {
        {"desktop", 9, 19, kBlack},
        {"outer line", 10, 20, kBlack},
        {"frame", 11, 21, grey},
        {"frame, inner edge", 13, 60, grey},
        {"caption", 14, 24, navy},
        {"caption, last row", 205, 43, navy},
        {"client, top left", 14, 44, kBlack},
        {"client, bottom right", 205, 115, kBlack},
        {"frame below the client", 100, 116, grey},
        {"outer line, bottom", 209, 119, kBlack},
    };
    for (const auto &p : pixels)
        EXPECT_EQ(TestGetPixel(p.x, p.y), p.expected) << p.what;
}

TEST_F(PaintTest, NothingOfAHiddenWindowReachesTheScreen) {
    HWND hwnd = Create(WS_POPUP);
    HDC hdc = GetDC(hwnd);
    // A hidden window still gets a DC, so callers need no special case; its drawing is simply
    // clipped away.
    ASSERT_NE(hdc, 0);
    PatBlt(hdc, 0, 0, 200, 100, WHITENESS);
    ReleaseDC(hwnd, hdc);
    EXPECT_EQ(TestGetPixel(50, 50), kBlack);
}

TEST_F(PaintTest, HidingUncoversTheDesktop) {
    HWND hwnd = Create(WS_POPUP | WS_VISIBLE);
    UpdateWindow(hwnd);
    EXPECT_EQ(TestGetPixel(50, 50), kWhite) << "erased by the white class brush";
    ShowWindow(hwnd, SW_HIDE);
    // Hiding gives the covered pixels back to the desktop, which is black, without any drawing by
    // the test.
    EXPECT_EQ(TestGetPixel(50, 50), kBlack);
}

TEST_F(PaintTest, ScreenDCCoversTheWholeScreen) {
    HDC hdc = GetDC(0);
    PatBlt(hdc, 0, 0, kWidth, kHeight, WHITENESS);
    ReleaseDC(0, hdc);
    EXPECT_EQ(TestGetPixel(0, 0), kWhite);
    EXPECT_EQ(TestGetPixel(kWidth - 1, kHeight - 1), kWhite);
}

TEST_F(PaintTest, APaintLeftUndoneIsNotSentAgainAndAgain) {
    HWND hwnd = Create(WS_POPUP | WS_VISIBLE);
    handler() = [](HWND, UINT message, WPARAM, LPARAM, LRESULT *result) {
        *result = 0;
        // Claiming WM_PAINT without calling BeginPaint leaves the update region as it was when the
        // procedure returns.
        return message == WM_PAINT; // no BeginPaint
    };
    MSG msg;
    ASSERT_TRUE(GetMessage(&msg, 0, 0, 0));
    EXPECT_EQ(msg.message, WM_PAINT);
    DispatchMessage(&msg);
    // Taking the message does not validate the window, but dispatching it must end the paint even
    // so. Otherwise a message loop would be given the same WM_PAINT for ever.
    EXPECT_FALSE(PeekMessage(&msg, hwnd, 0, 0, PM_REMOVE));
}

TEST_F(PaintTest, InvalidatingNoWindowInvalidatesEveryWindow) {
    HWND a = ShownBlack();
    HWND b = ShownBlack();
    // A window handle of 0 stands for all windows. Both windows lie in the same place, and the one
    // underneath still gets its full client area, not just the part that shows.
    InvalidateRect(0, nullptr, TRUE);
    EXPECT_EQ(Update(a), (RECT{0, 0, 200, 100}));
    EXPECT_EQ(Update(b), (RECT{0, 0, 200, 100}));
}

} // namespace
