// Stock objects, brushes and selection: what can be selected, what deleted.
#include "gdi_fixture.h"

#include <set>

namespace {

// Follows GDI object handles from creation or stock through selection into a DC to their deletion.
// A selected object refuses deletion until another takes its place or its DC is destroyed, so the
// tests put the previous object back before they delete. Handles come from a table of limited
// size, which ScreenInit clears of created objects while the stock stays. The last test sets up
// its screen with TestResetPlatform instead of the fixture and checks call counts rather than
// pixels.
TEST_F(ScreenTest, StockObjectsExistAndAreDistinct) {
    std::set<HGDIOBJ> seen;
    for (int i = WHITE_BRUSH; i <= SYSTEM_FIXED_FONT; i++) {
        if (i == 9)
            continue; // no stock object has this index
        HGDIOBJ object = GetStockObject(i);
        EXPECT_NE(object, 0) << i;
        seen.insert(object);
        EXPECT_EQ(GetStockObject(i), object) << "the same handle every time";
    }
    // Indices 0 to 16 are 17 values; leaving out 9 gives 16 handles.
    EXPECT_EQ(seen.size(), 16u);
    for (int bad : {9, -1, SYSTEM_FIXED_FONT + 1, 1000})
        EXPECT_EQ(GetStockObject(bad), 0) << bad;
}

TEST_F(ScreenTest, StockObjectsAreNeverDeleted) {
    for (int i : {WHITE_BRUSH, BLACK_BRUSH, NULL_BRUSH, BLACK_PEN, SYSTEM_FONT, DEFAULT_PALETTE})
        EXPECT_FALSE(DeleteObject(GetStockObject(i))) << i;
    HDC hdc = ScreenDC();
    SelectObject(hdc, GetStockObject(LTGRAY_BRUSH));
    // Tried while the brush is selected: the paint below must still find it and show its grey.
    DeleteObject(GetStockObject(LTGRAY_BRUSH));
    PatBlt(hdc, 0, 0, 2, 2, PATCOPY);
    EXPECT_EQ(TestGetPixel(0, 0), RGB(192, 192, 192));
    DCDestroy(hdc);
}

TEST_F(ScreenTest, SelectedObjectIsNotDeleted) {
    HDC hdc = ScreenDC();
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    HGDIOBJ previous = SelectObject(hdc, red);
    EXPECT_EQ(previous, GetStockObject(WHITE_BRUSH)) << "a fresh DC has the white brush";
    EXPECT_FALSE(DeleteObject(red));
    PatBlt(hdc, 0, 0, 2, 2, PATCOPY);
    EXPECT_EQ(TestGetPixel(0, 0), RGB(255, 0, 0)) << "still there after the refusal";
    // SelectObject hands back what it replaces, and from here on red can be deleted.
    EXPECT_EQ(SelectObject(hdc, previous), red);
    EXPECT_TRUE(DeleteObject(red));
    EXPECT_FALSE(DeleteObject(red)) << "deleted once only";
    EXPECT_EQ(SelectObject(hdc, red), 0) << "a deleted brush cannot be selected";
    DCDestroy(hdc);
}

TEST_F(ScreenTest, DestroyingADCReleasesItsSelection) {
    HDC hdc = ScreenDC();
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    SelectObject(hdc, brush);
    DCDestroy(hdc);
    // Succeeds only if DCDestroy let go of the brush, since a selected one is refused.
    EXPECT_TRUE(DeleteObject(brush));
}

TEST_F(ScreenTest, SelectObjectRefusesWhatItCannotSelect) {
    HDC hdc = ScreenDC();
    LOGPALETTE palette = {0x300, 1, {{1, 2, 3, 0}}};
    HPALETTE hpal = CreatePalette(&palette);
    EXPECT_EQ(SelectObject(hdc, hpal), 0) << "palettes go through SelectPalette";
    EXPECT_EQ(SelectObject(hdc, 0), 0);
    EXPECT_EQ(SelectObject(hdc, 0x7FFF), 0);
    EXPECT_EQ(SelectObject(0, GetStockObject(BLACK_BRUSH)), 0);
    // Each kind has its own place in the DC: a font replaces the font and a pen the pen, and the
    // return value is the earlier object of that kind.
    EXPECT_EQ(SelectObject(hdc, GetStockObject(ANSI_VAR_FONT)), GetStockObject(SYSTEM_FONT));
    EXPECT_EQ(SelectObject(hdc, GetStockObject(NULL_PEN)), GetStockObject(BLACK_PEN));
    DCDestroy(hdc);
    EXPECT_TRUE(DeleteObject(hpal));
}

TEST_F(ScreenTest, AFreshScreenDeletesEveryObjectButTheStock) {
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    HGDIOBJ white = GetStockObject(WHITE_BRUSH);
    // The brush handle dies with the old screen, while the stock handle keeps its value.
    Reset(24);
    EXPECT_FALSE(DeleteObject(brush));
    EXPECT_EQ(GetStockObject(WHITE_BRUSH), white);
}

TEST_F(ScreenTest, HandlesAreReusedAndTheTableHasAnEnd) {
    // A paint creates and deletes a brush per band: the table never fills.
    for (int i = 0; i < 100000; i++) {
        // RGB keeps the low byte of i, so the colour repeats after 256 rounds; what matters here
        // is the slot.
        HBRUSH brush = CreateSolidBrush(RGB(i, 0, 0));
        ASSERT_NE(brush, 0);
        ASSERT_TRUE(DeleteObject(brush));
    }
    std::set<HBRUSH> live;
    HBRUSH brush;
    // The size bound ends the loop should creation go on succeeding; the check after it then
    // fails.
    while ((brush = CreateSolidBrush(0)) != 0 && live.size() < 0x10000)
        live.insert(brush);
    EXPECT_LT(live.size(), 0x10000u) << "creation fails when the table is full";
    HBRUSH some = *live.begin();
    EXPECT_TRUE(DeleteObject(some));
    EXPECT_EQ(CreateSolidBrush(0), some) << "a freed slot is taken again";
}

TEST_F(ScreenTest, DCTableHasAnEnd) {
    std::set<HDC> live;
    HDC hdc;
    while ((hdc = ScreenDC()) != 0 && live.size() < 0x10000)
        live.insert(hdc);
    EXPECT_LT(live.size(), 0x10000u);
    // One freed entry must be enough for the next DC.
    DCDestroy(*live.begin());
    EXPECT_NE(ScreenDC(), 0);
}

} // namespace

namespace {

TEST(GdiCallCounts, CountTheCallersCallsOnly) {
    TestResetPlatform(32, 24, 8);
    HDC hdc = DCCreate(0, 0, 0, nullptr, 0); // takes its stock objects uncounted
    HBRUSH brush = CreateSolidBrush(PALETTEINDEX(3));
    HGDIOBJ old = SelectObject(hdc, brush);
    PatBlt(hdc, 0, 0, 4, 4, PATCOPY);
    SelectObject(hdc, old);
    DeleteObject(brush);
    TextOut(hdc, 0, 0, "ab", 2);
    DCDestroy(hdc);
    EXPECT_EQ(TestCallCount("GetStockObject"), 0u);
    EXPECT_EQ(TestCallCount("CreateSolidBrush"), 1u);
    // The brush going in and the old one coming back.
    EXPECT_EQ(TestCallCount("SelectObject"), 2u);
    EXPECT_EQ(TestCallCount("PatBlt"), 1u);
    EXPECT_EQ(TestCallCount("DeleteObject"), 1u);
    EXPECT_EQ(TestCallCount("TextOut"), 1u);
}

} // namespace
