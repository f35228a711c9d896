// A fresh screen for each test and the pixel reads the tests share.
#ifndef TESTS_PLATFORM_GDI_FIXTURE_H
#define TESTS_PLATFORM_GDI_FIXTURE_H

#include "gdi_internal.h"
#include "platform_testing.h"

#include <gtest/gtest.h>

#include <string>

class ScreenTest : public ::testing::Test {
  protected:
    // A small screen keeps every pixel check cheap; 8 bits unless a test
    // asks for another depth.
    void Reset(int bitsPerPixel, int width = 32, int height = 24) {
        GdiStart(width, height, bitsPerPixel);
    }
    void SetUp() override { Reset(8); }

    // A window-less DC over the whole screen.
    static HDC ScreenDC() { return DCCreate(0, 0, 0, nullptr, 0); }

    static HBRUSH Select(HDC hdc, COLORREF color) {
        return HBRUSH(SelectObject(hdc, CreateSolidBrush(color)));
    }

    // One character per pixel of a row: '#' where the pixel shows `color`,
    // '.' elsewhere; the pictures in the tests read as the screen does.
    static std::string Row(int y, int x0, int x1, COLORREF color) {
        std::string row;
        for (int x = x0; x < x1; x++)
            row += TestGetPixel(x, y) == color ? '#' : '.';
        return row;
    }
};

#endif
