// The background window: style, placement, messages, palette messages.
#include "background_fixture.h"

namespace {

// Placement shows, hides or maximises the window after it is made, so those three state bits are
// masked out. What is left is the part of the style that the caption flag decides.
constexpr DWORD FRAME_STYLE_BITS = static_cast<DWORD>(~(WS_VISIBLE | WS_MAXIMIZE | WS_MINIMIZE));

// 0x00CD0000 is WS_CAPTION 0x00C00000, WS_SYSMENU 0x00080000, WS_THICKFRAME 0x00040000 and
// WS_MAXIMIZEBOX 0x00010000 together. 0x80040000 is WS_POPUP with WS_THICKFRAME.
TEST_F(BackgroundTest, CaptionFlagChoosesTheStyle) {
    const struct {
        const char *what;
        uint16_t flags;
        DWORD style;
    } cases[] = {
        {"caption, system menu, sizing border, maximise box", PF_CAPTION, 0x00CD0000},
        {"sizeable popup", 0, 0x80040000},
        {"other bits do not change it", 0x0A20 | WINDOWMODE_HIDDEN, 0x80040000},
    };
    for (const auto &c : cases) {
        // Each round needs a fresh platform: StartWindow expects the class registration to
        // succeed, and a second registration on the same platform returns 0.
        Reset(640, 480, 24);
        installContext.payloadFlags = c.flags;
        const HWND hwnd = StartWindow();
        const TestWindowInfo info = Info(hwnd);
        EXPECT_EQ(info.style & FRAME_STYLE_BITS, c.style) << c.what;
        EXPECT_STREQ(info.className, "TQMRInstall") << c.what;
        EXPECT_STREQ(info.title, " ") << c.what;
    }
}

// The three-quarter height is 16-bit signed arithmetic: height * 3 wraps
// from 10,923 rows, and a negative height makes a window of no height.
TEST_F(BackgroundTest, ThreeQuarterHeightOfTallScreensWrapsIn16Bits) {
    // 10,922 is the last height whose triple, 32,766, still fits a signed 16-bit number. For
    // 30,000 the triple is 90,000, less 65,536 is 24,464, and a quarter of that is 6,116.
    const struct {
        int screenHeight;
        int windowHeight;
    } cases[] = {
        {10922, 8191}, // 32766 / 4
        {10923, 0},    // 32769 wraps to -32767; / 4 = -8191
        {14000, 0},    // 42000 wraps to -23536
        {21845, 0},    // 65535 wraps to -1; / 4 truncates to 0
        {21848, 2},    // 65544 wraps to 8
        {30000, 6116}, // 90000 wraps to 24464
        {32767, 8191}, // 98301 wraps to 32765
    };
    for (const auto &c : cases) {
        Reset(64, c.screenHeight, 8);
        installContext.payloadFlags = WINDOWMODE_THREEQUARTER;
        const TestWindowInfo info = Info(StartWindow());
        EXPECT_EQ(info.windowRect.bottom - info.windowRect.top, c.windowHeight) << c.screenHeight;
        // Being shown does not depend on the height: a window of no height still counts as
        // visible.
        EXPECT_TRUE(info.visible) << c.screenHeight;
    }
}

// Silent overrides the mode: its four rows all end hidden, not maximised and at full screen size.
// Without it the mode decides, so three quarters of 600 rows gives 450, while the silent row for
// the same screen gives 600.
TEST_F(BackgroundTest, PlacementByWindowModeAndSilent) {
    const struct {
        const char *what;
        int screenHeight;
        uint16_t mode;
        uint16_t silent;
        bool visible, maximized;
        RECT windowRect; // checked when right > 0
    } cases[] = {
        {"maximised", 480, WINDOWMODE_MAXIMIZED, 0, true, true, {0, 0, 0, 0}},
        {"three quarters of 480", 480, WINDOWMODE_THREEQUARTER, 0, true, false, {0, 0, 640, 360}},
        {"three quarters of 600", 600, WINDOWMODE_THREEQUARTER, 0, true, false, {0, 0, 640, 450}},
        {"three quarters of 768", 768, WINDOWMODE_THREEQUARTER, 0, true, false, {0, 0, 640, 576}},
        {"hidden at full size", 480, WINDOWMODE_HIDDENFULL, 0, false, false, {0, 0, 640, 480}},
        {"hidden where it was made", 480, WINDOWMODE_HIDDEN, 0, false, false, {0, 0, 0, 0}},
        {"silent maximised", 480, WINDOWMODE_MAXIMIZED, 1, false, false, {0, 0, 640, 480}},
        {"silent three quarters: full size",
         600,
         WINDOWMODE_THREEQUARTER,
         1,
         false,
         false,
         {0, 0, 640, 600}},
        {"silent hidden full", 480, WINDOWMODE_HIDDENFULL, 1, false, false, {0, 0, 640, 480}},
        {"silent hidden", 480, WINDOWMODE_HIDDEN, 1, false, false, {0, 0, 640, 480}},
    };
    for (const auto &c : cases) {
        Reset(640, c.screenHeight, 24);
        installContext.payloadFlags = c.mode;
        // Reset replaces the whole installContext, so the mode and the silent value are set after
        // it and before StartWindow.
        installContext.silent = c.silent;
        const HWND hwnd = StartWindow();
        const TestWindowInfo info = Info(hwnd);
        EXPECT_EQ(bool(info.visible), c.visible) << c.what;
        EXPECT_EQ(bool(info.maximized), c.maximized) << c.what;
        // A right edge of 0 marks a row that checks only the visible and maximised states.
        if (c.windowRect.right > 0) {
            EXPECT_EQ(info.windowRect.left, c.windowRect.left) << c.what;
            EXPECT_EQ(info.windowRect.top, c.windowRect.top) << c.what;
            EXPECT_EQ(info.windowRect.right, c.windowRect.right) << c.what;
            EXPECT_EQ(info.windowRect.bottom, c.windowRect.bottom) << c.what;
        }
        // Only this pairing leaves the window exactly as it was created, so neither call may
        // appear. The silent hidden row is excluded because it ends at full size.
        if (c.mode == WINDOWMODE_HIDDEN && !c.silent) {
            EXPECT_EQ(TestCallCount("SetWindowPos"), 0u) << c.what;
            EXPECT_EQ(TestCallCount("ShowWindow"), 0u) << c.what;
        }
        // From here on the record holds the client area, not the screen.
        EXPECT_EQ(installContext.clientWidth, info.clientRect.right - info.clientRect.left)
            << c.what;
        EXPECT_EQ(installContext.clientHeight, info.clientRect.bottom - info.clientRect.top)
            << c.what;
    }
}

// Registration fails the second time with 0, yet the window can still be made because the class
// from the first call remains. A caller must not read that 0 as a reason to give up.
TEST_F(BackgroundTest, SecondInstanceUsesTheRegisteredClass) {
    Reset(640, 480, 24);
    ASSERT_NE(RegisterLauncherClass(TEST_INSTANCE), 0);
    EXPECT_EQ(RegisterLauncherClass(TEST_INSTANCE), 0) << "a class is registered once";
    // SW_HIDE is passed on purpose against a mode that shows the window, to prove that the mode
    // decides and not this argument.
    EXPECT_EQ(CreateLauncherWindow(TEST_INSTANCE, SW_HIDE), 1);
    EXPECT_TRUE(Info(hwndBackground).visible) << "the show command changes nothing";
}

TEST_F(BackgroundTest, FailedCreateWindowLeavesNoHandle) {
    Reset(640, 480, 24);
    ASSERT_NE(RegisterLauncherClass(TEST_INSTANCE), 0);
    // The failure is armed after the class is registered, so window creation is the step that
    // fails.
    TestFailCall(TEST_FAULT_CREATEWINDOW, 0, 1);
    EXPECT_EQ(CreateLauncherWindow(TEST_INSTANCE, SW_SHOWNORMAL), 0);
    EXPECT_EQ(hwndBackground, 0);
    // Reset left clientWidth at 0 and a normal start stores the client area there. A 0 here shows
    // that the function returned before that step.
    EXPECT_EQ(installContext.clientWidth, 0) << "nothing else is called";
}

// The close command is a request to stop that the window only records; destroying the window is
// left to others.
TEST_F(BackgroundTest, CloseCommandSetsAbortFlagAndTheWindowStays) {
    Reset(640, 480, 24);
    const HWND hwnd = StartWindow();
    // The flag is not cleared between rounds, so this also shows that repeated closes hold it at 1
    // instead of counting or toggling.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(SendMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0), 0);
        EXPECT_EQ(installContext.abortFlag, 1);
        EXPECT_TRUE(IsWindow(hwnd));
    }
    // Delivered as the display would, through the queue.
    installContext.abortFlag = 0;
    // The flag was just set back to 0, so the 1 checked below can come only from this queued
    // message.
    TestInjectMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    MSG msg;
    // PeekMessage only takes a posted message off the queue. DispatchMessage is what hands it to
    // the window procedure.
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
        DispatchMessage(&msg);
    EXPECT_EQ(installContext.abortFlag, 1);
    EXPECT_TRUE(IsWindow(hwnd));
}

TEST_F(BackgroundTest, TimerClearsTimerWaitWhateverItsId) {
    Reset(640, 480, 24);
    const HWND hwnd = StartWindow();
    // The ids cover zero, an ordinary number and the 16-bit maximum, since the handler must not
    // look at the id.
    for (WPARAM id : {WPARAM(0), WPARAM(1), WPARAM(0xFFFF)}) {
        // A non-zero wait is stored again for each id. Otherwise the 0 from the first round would
        // satisfy the later ones.
        installContext.timerWait = 5;
        EXPECT_EQ(SendMessage(hwnd, WM_TIMER, id, 0), 0);
        EXPECT_EQ(installContext.timerWait, 0) << "timer " << id;
    }
}

TEST_F(BackgroundTest, EraseBackgroundPaintsNothing) {
    Reset(640, 480, 24);
    const HWND hwnd = StartWindow();
    const TestWindowInfo info = Info(hwnd);
    // The pixel is read before the message and compared with itself afterwards, so the test does
    // not depend on which colour the window shows.
    const COLORREF before = TestGetPixel(info.clientRect.left + 5, info.clientRect.top + 5);
    HDC hdc = GetDC(hwnd);
    // A result of 1 tells Windows that the background is already erased. Passing the message to
    // the default procedure would fill the window with the class brush.
    EXPECT_EQ(SendMessage(hwnd, WM_ERASEBKGND, hdc, 0), 1);
    ReleaseDC(hwnd, hdc);
    EXPECT_EQ(TestGetPixel(info.clientRect.left + 5, info.clientRect.top + 5), before)
        << "the white class brush is never applied";
}

TEST_F(BackgroundTest, DestroyedWindowPostsQuit) {
    Reset(640, 480, 24);
    const HWND hwnd = StartWindow();
    // WM_CLOSE sent directly destroys the window, unlike the SC_CLOSE command, which only sets
    // abortFlag.
    SendMessage(hwnd, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(hwnd));
    MSG msg;
    bool quit = false;
    // The loop drains the queue and remembers whether WM_QUIT was seen, so messages before or
    // after it do not matter. Nothing is dispatched, as the window is already gone.
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
        quit = quit || msg.message == WM_QUIT;
    EXPECT_TRUE(quit);
}

// Windows uses the low four bits of a system command for itself, and the default handling masks
// them off: 0xF061 & 0xFFF0 is 0xF060, which is SC_CLOSE. The launcher compares the unmasked
// value, so this command passes it by and reaches the default.
TEST_F(BackgroundTest, OtherSystemCommandsGoToTheDefault) {
    Reset(640, 480, 24);
    const HWND hwnd = StartWindow();
    // The default handling reads 0xF061 as a close and closes the window.
    SendMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE + 1, 0);
    EXPECT_EQ(installContext.abortFlag, 0) << "only the whole of wParam equal to SC_CLOSE";
    EXPECT_FALSE(IsWindow(hwnd));
}

// A 96-entry palette of one colour, as an engine might make.
HPALETTE MakeEnginePalette(BYTE red, BYTE green, BYTE blue) {
    // LOGPALETTE declares room for a single entry, so a raw buffer holds the 4-byte head and 96
    // entries of 4 bytes, 388 in all. The alignment makes the cast to LOGPALETTE valid.
    alignas(LOGPALETTE) BYTE storage[4 + 4 * 96] = {};
    LOGPALETTE *lp = reinterpret_cast<LOGPALETTE *>(storage);
    // Windows expects 0x300 as the version of a logical palette.
    lp->palVersion = 0x300;
    lp->palNumEntries = 96;
    PALETTEENTRY *entries = reinterpret_cast<PALETTEENTRY *>(storage + 4);
    // Blue rises by one for each entry, so a start of 100 fills 100 to 195. The first entry holds
    // exactly the colour passed in, which is what the tests search for.
    for (int i = 0; i < 96; ++i)
        entries[i] = {red, green, static_cast<BYTE>(blue + i), 0};
    return CreatePalette(lp);
}

// Looks for an exact match in the 256 system entries. A near colour does not count, so a hit shows
// that a palette with that very colour was realized.
bool SystemPaletteHolds(BYTE red, BYTE green, BYTE blue) {
    PALETTEENTRY entries[256];
    TestGetSystemPalette(entries);
    for (const auto &e : entries)
        if (e.peRed == red && e.peGreen == green && e.peBlue == blue)
            return true;
    return false;
}

TEST_F(BackgroundTest, PaletteMessagesWithNeitherPaletteTouchNoDC) {
    Reset(640, 480, 8);
    const HWND hwnd = StartWindow();
    // The count is taken after start-up, so only calls made while handling the two messages can
    // change it.
    const unsigned dcs = TestCallCount("GetDC");
    EXPECT_EQ(SendMessage(hwnd, WM_QUERYNEWPALETTE, 0, 0), 0);
    // hwnd + 1 stands for some other window, so the message is not dropped merely for being the
    // window's own.
    EXPECT_EQ(SendMessage(hwnd, WM_PALETTECHANGED, hwnd + 1, 0), 0);
    EXPECT_EQ(TestCallCount("GetDC"), dcs);
}

TEST_F(BackgroundTest, PaletteMessagesRealizeTheEnginePaletteAlone) {
    Reset(640, 480, 8);
    const HWND hwnd = StartWindow();
    ASSERT_EQ(hGradientPalette, 0);
    // The engine's palette is put in place after the window exists, so the handler has to read
    // installContext when the message arrives.
    installContext.hEnginePalette = MakeEnginePalette(90, 10, 20);
    EXPECT_GT(SendMessage(hwnd, WM_PALETTECHANGED, hwnd + 1, 0), 0) << "another window's change";
    EXPECT_TRUE(SystemPaletteHolds(90, 10, 20));
}

TEST_F(BackgroundTest, PaletteMessagesPreferTheEnginePalette) {
    Reset(640, 480, 8);
    // StartWindow creates the gradient palette only when this flag is set, and builds it from the
    // gradient values, so both are set first.
    installContext.payloadFlags = PF_PALETTE;
    SetGradient(0, 0, 255, 0, 0, -255);
    const HWND hwnd = StartWindow();
    ASSERT_NE(hGradientPalette, 0);
    EXPECT_TRUE(SystemPaletteHolds(0, 0, 253)) << "the gradient is realized at start-up";

    // Only the gradient's palette: already realized, nothing new to map.
    EXPECT_EQ(SendMessage(hwnd, WM_QUERYNEWPALETTE, 0, 0), 0);

    installContext.hEnginePalette = MakeEnginePalette(17, 33, 100);
    ASSERT_NE(installContext.hEnginePalette, 0);
    // wParam names the window that caused the change. Answering one's own change by realizing
    // again could set off an endless round of palette messages, so nothing may happen here.
    EXPECT_EQ(SendMessage(hwnd, WM_PALETTECHANGED, hwnd, 0), 0) << "our own change";
    EXPECT_FALSE(SystemPaletteHolds(17, 33, 100));
    // The same two palettes are still in place, so the difference from the ignored message above
    // lies only in the message sent.
    const LRESULT mapped = SendMessage(hwnd, WM_QUERYNEWPALETTE, 0, 0);
    EXPECT_GT(mapped, 0);
    EXPECT_TRUE(SystemPaletteHolds(17, 33, 100)) << "both: the engine's palette is realized";
    RECT update;
    TestGetUpdateRect(hwnd, &update);
    EXPECT_GT(update.bottom - update.top, 0) << "a change repaints the window";
}

} // namespace
