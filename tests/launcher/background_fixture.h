// A fresh platform and a fresh launcher state for in-process window tests.
#ifndef TESTS_LAUNCHER_BACKGROUND_FIXTURE_H
#define TESTS_LAUNCHER_BACKGROUND_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>

#include "background.h"
#include "extract.h"
#include "platform_testing.h"

inline constexpr HINSTANCE TEST_INSTANCE = 1;

class BackgroundTest : public ::testing::Test {
  protected:
    // A screen of the given size and depth, every launcher value at its start.
    void Reset(int width, int height, int bitsPerPixel) {
        TestResetPlatform(width, height, bitsPerPixel);
        installContext = InstallContext{};
        hwndBackground = 0;
        hGradientPalette = 0;
        displayGraphicsProc = nullptr;
        std::memset(gradientStart, 0, sizeof gradientStart);
        std::memset(gradientDelta, 0, sizeof gradientDelta);
    }
    void SetGradient(int16_t r, int16_t g, int16_t b, int16_t dr, int16_t dg, int16_t db) {
        const int16_t start[3] = {r, g, b}, delta[3] = {dr, dg, db};
        std::memcpy(gradientStart, start, sizeof start);
        std::memcpy(gradientDelta, delta, sizeof delta);
    }
    // Start-up's order: palette, class, window.
    HWND StartWindow() {
        if (installContext.payloadFlags & PF_PALETTE)
            CreateGradientPalette();
        EXPECT_NE(RegisterLauncherClass(TEST_INSTANCE), 0);
        EXPECT_EQ(CreateLauncherWindow(TEST_INSTANCE, SW_SHOWNORMAL), 1);
        return hwndBackground;
    }
    TestWindowInfo Info(HWND hwnd) {
        TestWindowInfo info;
        EXPECT_TRUE(TestGetWindowInfo(hwnd, &info));
        return info;
    }
};

#endif
