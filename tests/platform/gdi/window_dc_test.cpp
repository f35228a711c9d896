// Drawing through a real window's DCs: GetDC clips to the client area, a
// paint DC to the update region, for PatBlt and TextOut alike.
#include "gdi_fixture.h"

#include <vector>

namespace {

enum PaintWith { PAINT_PATBLT, PAINT_TEXT };
PaintWith paintWith = PAINT_PATBLT;

// Paints the whole client area white, by PatBlt or by white-on-white text.
LRESULT CALLBACK WhiteProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_PAINT)
        return DefWindowProc(hwnd, message, wParam, lParam);
    PAINTSTRUCT paint;
    HDC hdc = BeginPaint(hwnd, &paint);
    if (paintWith == PAINT_PATBLT) {
        PatBlt(hdc, -1, -1, 1000, 1000, WHITENESS);
    } else {
        SetTextColor(hdc, RGB(255, 255, 255));
        for (int y = -8; y < 40; y += 16)
            TextOut(hdc, -4, y, "MMMMMMMM", 8);
    }
    EndPaint(hwnd, &paint);
    return 0;
}

class WindowDCTest : public ScreenTest {
  protected:
    void SetUp() override {
        TestResetPlatform(64, 48, 24);
        WNDCLASS wc = {};
        wc.lpfnWndProc = WhiteProc;
        wc.lpszClassName = "GdiWindowDCTest";
        ASSERT_NE(RegisterClass(&wc), 0);
        hwnd = CreateWindow("GdiWindowDCTest", "", WS_POPUP, 10, 8, 20, 16, 0, 0, 0, nullptr);
        ASSERT_NE(hwnd, 0);
        ShowWindow(hwnd, SW_SHOW);
        UpdateWindow(hwnd);
        TestWindowInfo info;
        ASSERT_TRUE(TestGetWindowInfo(hwnd, &info));
        client = info.clientRect;
        // Paint the screen black, then keep its picture.
        HDC screen = DCCreate(0, 0, 0, nullptr, 0);
        PatBlt(screen, 0, 0, 64, 48, BLACKNESS);
        DCDestroy(screen);
    }

    // Every pixel is white inside `painted` (screen coordinates), black elsewhere.
    void ExpectWhiteOnly(const RECT &painted) {
        for (int y = 0; y < 48; y++) {
            for (int x = 0; x < 64; x++) {
                bool inside = x >= painted.left && x < painted.right && y >= painted.top &&
                              y < painted.bottom;
                ASSERT_EQ(TestGetPixel(x, y), inside ? RGB(255, 255, 255) : RGB(0, 0, 0))
                    << x << "," << y;
            }
        }
    }

    HWND hwnd = 0;
    RECT client = {};
};

TEST_F(WindowDCTest, GetDCClipsToTheClientArea) {
    EXPECT_EQ(client.right - client.left, 20) << "a popup has no frame";
    HDC hdc = GetDC(hwnd);
    EXPECT_EQ(DCWindow(hdc), hwnd);
    PatBlt(hdc, -5, -5, 100, 100, WHITENESS);
    ReleaseDC(hwnd, hdc);
    ExpectWhiteOnly(client);
}

TEST_F(WindowDCTest, PaintDCClipsToTheUpdateRegion) {
    for (PaintWith with : {PAINT_PATBLT, PAINT_TEXT}) {
        SCOPED_TRACE(with == PAINT_PATBLT ? "PatBlt" : "TextOut");
        SetUp();
        paintWith = with;
        RECT update = {2, 3, 7, 9};
        InvalidateRect(hwnd, &update, FALSE);
        UpdateWindow(hwnd);
        ExpectWhiteOnly({client.left + 2, client.top + 3, client.left + 7, client.top + 9});
        DestroyWindow(hwnd);
        UnregisterClass("GdiWindowDCTest", 0);
    }
}

} // namespace
