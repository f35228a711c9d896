// A fresh headless layer for each test, and a window procedure that records
// the messages it gets.
#ifndef TESTS_PLATFORM_USER_FIXTURE_H
#define TESTS_PLATFORM_USER_FIXTURE_H

#include "platform_testing.h"
#include "windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

// Sets an environment variable for one test and takes it away after.
class ScopedEnv {
  public:
    ScopedEnv(const char *name, const char *value) : name_(name) { setenv(name, value, 1); }
    ~ScopedEnv() { unsetenv(name_); }

  private:
    const char *name_;
};

struct Received {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

class UserTest : public ::testing::Test {
  protected:
    static constexpr int kWidth = 640, kHeight = 480;

    void SetUp() override {
        TestResetPlatform(kWidth, kHeight, 24);
        log().clear();
        handler() = nullptr;
        WNDCLASS wc{};
        wc.lpfnWndProc = Record;
        wc.hbrBackground = GetStockObject(WHITE_BRUSH);
        wc.lpszClassName = "UserTest";
        ASSERT_NE(RegisterClass(&wc), 0);
    }
    void TearDown() override { TestResetPlatform(kWidth, kHeight, 24); }

    // Every message the recording procedure got, in order.
    static std::vector<Received> &log() {
        static std::vector<Received> received;
        return received;
    }
    // Lets a test answer a message itself; returns true when it did.
    using Handler = std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT *)>;
    static Handler &handler() {
        static Handler h;
        return h;
    }

    static LRESULT Record(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        log().push_back({hwnd, message, wParam, lParam});
        LRESULT result = 0;
        if (handler() && handler()(hwnd, message, wParam, lParam, &result))
            return result;
        return DefWindowProc(hwnd, message, wParam, lParam);
    }

    static HWND Create(DWORD style, int x = 10, int y = 20, int width = 200, int height = 100) {
        return CreateWindow("UserTest", "title", style, x, y, width, height, 0, 0, 0, nullptr);
    }

    static TestWindowInfo Info(HWND hwnd) {
        TestWindowInfo info;
        TestGetWindowInfo(hwnd, &info);
        return info;
    }

    // The messages received, by number, leaving out those in `skip`.
    static std::vector<UINT> Messages(std::initializer_list<UINT> skip = {}) {
        std::vector<UINT> out;
        for (const Received &r : log())
            if (std::find(skip.begin(), skip.end(), r.message) == skip.end())
                out.push_back(r.message);
        return out;
    }

    // Dispatches everything that is waiting.
    static void Drain() {
        MSG msg;
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE) && msg.message != WM_QUIT)
            DispatchMessage(&msg);
    }
};

inline bool operator==(const RECT &a, const RECT &b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline std::ostream &operator<<(std::ostream &os, const RECT &r) {
    return os << "{" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "}";
}

#endif
