// Window classes and windows: registration, creation, placement, showing,
// frames and destruction.
#include "user_fixture.h"

namespace {

// Drives the window calls on a headless 640x480 screen and compares rectangles, states and message
// order with exact values. The fixture registers the class "UserTest", whose procedure logs each
// message, offers it to handler() and otherwise passes it to DefWindowProc. Tests read the log
// through Messages() and the window's state through Info(). Because the log also holds what
// creation sends, a test clears it just before the step it wants to observe.
constexpr DWORD kCaptionStyle = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX;
constexpr DWORD kPopupStyle = WS_POPUP | WS_THICKFRAME;

using WindowTest = UserTest;

TEST_F(WindowTest, RegisterClassRefusesWhatItCannotKeep) {
    WNDCLASS good{};
    good.lpfnWndProc = DefWindowProc;
    good.lpszClassName = "Fresh";
    // Each copy spoils one field of a good class, so a refusal can have only one cause.
    WNDCLASS noProc = good, noName = good, emptyName = good, taken = good, takenOtherCase = good;
    noProc.lpfnWndProc = nullptr;
    noName.lpszClassName = nullptr;
    emptyName.lpszClassName = "";
    taken.lpszClassName = "UserTest";
    takenOtherCase.lpszClassName = "USERTEST";
    const struct {
        const char *what;
        const WNDCLASS *wc;
    } refused[] = {
        {"no window procedure", &noProc},
        {"no name", &noName},
        {"an empty name", &emptyName},
        {"a name already registered", &taken},
        {"the same name in other case", &takenOtherCase},
        {"no class at all", nullptr},
    };
    for (const auto &c : refused)
        EXPECT_EQ(RegisterClass(c.wc), 0) << c.what;
    // The refused attempts must leave nothing behind that would stop a good registration.
    EXPECT_NE(RegisterClass(&good), 0);
    EXPECT_EQ(RegisterClass(&good), 0) << "a second registration of a new class";
    // Refused calls count too: 1 by the fixture, 6 in the loop and 2 with the good class make 9.
    EXPECT_EQ(TestCallCount("RegisterClass"), 9u) << "the fixture's own and these";
}

TEST_F(WindowTest, RegisterClassFailsWhenTheFaultIsInjected) {
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "Faulted";
    // With these arguments the very next call fails and the one after it goes through.
    TestFailCall(TEST_FAULT_REGISTERCLASS, 0, 1);
    EXPECT_EQ(RegisterClass(&wc), 0);
    // The same class is used again: the failed call must not have kept the name as taken.
    EXPECT_NE(RegisterClass(&wc), 0) << "the fault took nothing with it";
}

TEST_F(WindowTest, CreateWindowRefusesUnknownClassesAndOrphanChildren) {
    EXPECT_EQ(CreateWindow("NoSuchClass", "", WS_POPUP, 0, 0, 10, 10, 0, 0, 0, nullptr), 0);
    // Create passes 0 as the parent, which WS_CHILD does not allow.
    EXPECT_EQ(Create(WS_CHILD), 0) << "a child without a parent";
    TestFailCall(TEST_FAULT_CREATEWINDOW, 0, 1);
    EXPECT_EQ(Create(WS_POPUP), 0) << "the injected fault";
    EXPECT_NE(Create(WS_POPUP), 0) << "after the fault";
}

TEST_F(WindowTest, WindowsAreCreatedHiddenAndSentTheirCreationMessages) {
    HWND hwnd = Create(kCaptionStyle);
    ASSERT_NE(hwnd, 0);
    EXPECT_FALSE(Info(hwnd).visible);
    EXPECT_FALSE(IsWindowVisible(hwnd));
    // Size and place are reported even though the window is still hidden, and nothing about
    // showing or painting is sent yet.
    EXPECT_EQ(Messages(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE}));
    EXPECT_STREQ(Info(hwnd).className, "UserTest");
    EXPECT_STREQ(Info(hwnd).title, "title");

    // ShowWindow returns whether the window was visible before the call, not whether the call
    // worked.
    EXPECT_FALSE(ShowWindow(hwnd, SW_SHOW)) << "was hidden";
    EXPECT_TRUE(Info(hwnd).visible);
    // The style bit has to follow the visible state, not just keep what creation was given.
    EXPECT_TRUE(Info(hwnd).style & WS_VISIBLE);
    EXPECT_TRUE(ShowWindow(hwnd, SW_HIDE)) << "was shown";
    EXPECT_FALSE(Info(hwnd).visible);
}

TEST_F(WindowTest, TitlesAreCutToFitAndResourceNumbersGiveNone) {
    const std::string longTitle(300, 'T');
    HWND hwnd =
        CreateWindow("UserTest", longTitle.c_str(), WS_POPUP, 0, 0, 10, 10, 0, 0, 0, nullptr);
    ASSERT_NE(hwnd, 0);
    // Of the 300 characters the first 127 are kept; a title that is too long is cut, not refused.
    EXPECT_EQ(std::string(Info(hwnd).title), longTitle.substr(0, 127));
    SetWindowText(hwnd, "Setup");
    EXPECT_STREQ(Info(hwnd).title, "Setup");
    // MAKEINTRESOURCE packs a small number into a pointer, so it must be recognised and not read
    // as text.
    SetWindowText(hwnd, MAKEINTRESOURCE(7));
    EXPECT_STREQ(Info(hwnd).title, "");
    // The title is set again first; otherwise the empty title left by the previous step would hide
    // whether nullptr clears it.
    SetWindowText(hwnd, "Setup");
    SetWindowText(hwnd, nullptr);
    EXPECT_STREQ(Info(hwnd).title, "");
    EXPECT_STREQ(Info(Create(WS_POPUP)).title, "title");
}

TEST_F(WindowTest, VisibleStyleShowsAtCreation) {
    HWND hwnd = Create(kCaptionStyle | WS_VISIBLE);
    EXPECT_TRUE(Info(hwnd).visible);
    HWND maximized = Create(kPopupStyle | WS_VISIBLE | WS_MAXIMIZE);
    EXPECT_TRUE(Info(maximized).maximized);
}

TEST_F(WindowTest, CreationFailsWhenTheProcedureRefuses) {
    // The two messages refuse in different ways: WM_NCCREATE with FALSE, WM_CREATE with -1, since
    // a 0 from WM_CREATE means go on.
    const struct {
        UINT message;
        LRESULT answer;
    } refusals[] = {{WM_NCCREATE, FALSE}, {WM_CREATE, -1}};
    for (const auto &r : refusals) {
        // Clearing on each pass leaves only the WM_CREATE case in the log for the check after the
        // loop.
        log().clear();
        handler() = [&](HWND, UINT message, WPARAM, LPARAM, LRESULT *result) {
            // Other messages go on to DefWindowProc. It answers WM_NCCREATE with TRUE, which is
            // how the second case gets as far as WM_CREATE.
            if (message != r.message)
                return false;
            *result = r.answer;
            return true;
        };
        EXPECT_EQ(Create(WS_POPUP), 0) << "refused in " << r.message;
    }
    // Refused in WM_CREATE, the window is destroyed as usual.
    EXPECT_EQ(Messages(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
}

TEST_F(WindowTest, DefaultPlacement) {
    const struct {
        const char *what;
        DWORD style;
        RECT expected;
    } cases[] = {
        // Overlapped windows cascade by a caption and a frame (24), three quarters of the screen.
        {"first overlapped", kCaptionStyle, {0, 0, 480, 360}},
        {"second overlapped", kCaptionStyle, {24, 24, 504, 384}},
        {"plain overlapped", WS_OVERLAPPED, {48, 48, 528, 408}},
        // Pop-ups get nothing: the launcher places its own.
        {"pop-up", kPopupStyle, {0, 0, 0, 0}},
    };
    // The order of the cases matters, as each overlapped window moves the cascade on by 24. The
    // size is 640 * 3 / 4 = 480 by 480 * 3 / 4 = 360, so the second window ends at 24 + 480 = 504
    // and 24 + 360 = 384.
    for (const auto &c : cases) {
        // CW_USEDEFAULT as x and as width asks for the default place and size; the zeros given for
        // y and height then do not count.
        HWND hwnd = CreateWindow("UserTest", "", c.style, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, 0, 0,
                                 0, nullptr);
        EXPECT_EQ(Info(hwnd).windowRect, c.expected) << c.what;
    }
}

TEST_F(WindowTest, CascadeStartsAgainWhenTheNextWindowWouldLeaveTheScreen) {
    RECT last{};
    // The height is what runs out. The sixth window starts at 5 * 24 = 120 and ends at 120 + 360 =
    // 480, just on the screen; a seventh at 144 would end at 504. Across it would still fit, with
    // 144 + 480 = 624.
    for (int i = 0; i < 7; i++) {
        HWND hwnd = CreateWindow("UserTest", "", kCaptionStyle, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0,
                                 0, 0, 0, nullptr);
        last = Info(hwnd).windowRect;
    }
    // 6 x 24 + 480 > 640: the seventh starts at the corner again.
    EXPECT_EQ(last, (RECT{0, 0, 480, 360}));
}

// The client area lies inside the frame (4 for a sizing frame, 1 for a
// border) and below the caption (20).
TEST_F(WindowTest, ClientAreaPerStyle) {
    // WS_CAPTION is WS_BORDER and WS_DLGFRAME together. Either bit alone gives a frame of 1 or 4
    // and no caption; both together give the caption with a frame of 1, unless a sizing frame
    // makes it 4.
    const struct {
        const char *what;
        DWORD style;
        RECT client; // screen coordinates for a window at (10, 20), 200 x 100
    } cases[] = {
        {"caption, sizing frame", kCaptionStyle, {14, 44, 206, 116}},
        {"overlapped gets a caption and a border", WS_OVERLAPPED, {11, 41, 209, 119}},
        {"pop-up, sizing frame", kPopupStyle, {14, 24, 206, 116}},
        {"bare pop-up", WS_POPUP, {10, 20, 210, 120}},
        {"pop-up, border", WS_POPUP | WS_BORDER, {11, 21, 209, 119}},
        {"pop-up, dialog frame", WS_POPUP | WS_DLGFRAME, {14, 24, 206, 116}},
        {"pop-up, caption", WS_POPUP | WS_CAPTION, {11, 41, 209, 119}},
    };
    for (const auto &c : cases) {
        // For the first case the client starts at 10 + 4 = 14 and 20 + 4 + 20 = 44, and ends at
        // 210 - 4 = 206 and 120 - 4 = 116.
        HWND hwnd = Create(c.style);
        TestWindowInfo info = Info(hwnd);
        // The style takes its room from the inside: the outer rectangle stays as asked for.
        EXPECT_EQ(info.windowRect, (RECT{10, 20, 210, 120})) << c.what;
        EXPECT_EQ(info.clientRect, c.client) << c.what;
        RECT client;
        GetClientRect(hwnd, &client);
        // GetClientRect counts from the client's own corner, so the first case gives 0, 0, 192, 72
        // in place of screen coordinates.
        EXPECT_EQ(client,
                  (RECT{0, 0, c.client.right - c.client.left, c.client.bottom - c.client.top}))
            << c.what;
    }
}

TEST_F(WindowTest, TinyWindowsHaveAnEmptyClientArea) {
    // Frame and caption need 8 across and 28 down, so 5 x 5 would leave -3 by -23. The client area
    // must stop at zero and not turn inside out.
    HWND hwnd = Create(kCaptionStyle, 0, 0, 5, 5);
    RECT client;
    GetClientRect(hwnd, &client);
    EXPECT_EQ(client, (RECT{0, 0, 0, 0}));
}

TEST_F(WindowTest, MaximizedWindowsPutTheirFrameOffTheScreen) {
    // The window grows by its frame of 4 on each side, from -4 to 644 and 484, so that the client
    // area reaches the screen's edges. A caption still takes the top 20 rows, and without a frame
    // nothing hangs over.
    const struct {
        const char *what;
        DWORD style;
        RECT window, client;
    } cases[] = {
        {"caption", kCaptionStyle, {-4, -4, 644, 484}, {0, 20, 640, 480}},
        {"pop-up", kPopupStyle, {-4, -4, 644, 484}, {0, 0, 640, 480}},
        {"bare pop-up", WS_POPUP, {0, 0, 640, 480}, {0, 0, 640, 480}},
    };
    for (const auto &c : cases) {
        HWND hwnd = Create(c.style);
        // Creation sends a WM_SIZE of its own, which the search below would find first.
        log().clear();
        ShowWindow(hwnd, SW_SHOWMAXIMIZED);
        TestWindowInfo info = Info(hwnd);
        EXPECT_TRUE(info.visible && info.maximized) << c.what;
        EXPECT_TRUE(info.style & WS_MAXIMIZE) << c.what;
        EXPECT_EQ(info.windowRect, c.window) << c.what;
        EXPECT_EQ(info.clientRect, c.client) << c.what;
        auto size = std::find_if(log().begin(), log().end(),
                                 [](const Received &r) { return r.message == WM_SIZE; });
        // The search result is used just below, so the test must stop when no WM_SIZE was logged.
        ASSERT_NE(size, log().end()) << c.what;
        EXPECT_EQ(size->wParam, SIZE_MAXIMIZED) << c.what;
        // The message carries the client size, not the window's: 640 by 460 for the style with a
        // caption.
        EXPECT_EQ(size->lParam,
                  MAKELPARAM(c.client.right - c.client.left, c.client.bottom - c.client.top))
            << c.what;

        // Restoring brings back the rectangle from before maximizing, so that one has to be
        // remembered and not overwritten.
        ShowWindow(hwnd, SW_RESTORE);
        EXPECT_FALSE(Info(hwnd).maximized) << c.what;
        EXPECT_EQ(Info(hwnd).windowRect, (RECT{10, 20, 210, 120})) << c.what;
    }
}

TEST_F(WindowTest, SetWindowPosNeverShowsAHiddenWindowUnlessAsked) {
    const struct {
        const char *what;
        UINT flags;
        RECT expected;
        BOOL visible;
    } cases[] = {
        {"move and size", SWP_NOZORDER, {0, 0, 640, 360}, FALSE},
        {"size only", SWP_NOZORDER | SWP_NOMOVE, {10, 20, 650, 380}, FALSE},
        {"move only", SWP_NOZORDER | SWP_NOSIZE, {0, 0, 200, 100}, FALSE},
        {"asked to show", SWP_NOZORDER | SWP_SHOWWINDOW, {0, 0, 640, 360}, TRUE},
    };
    for (const auto &c : cases) {
        // Each case needs a new window at (10, 20), 200 x 100, because the call changes the one it
        // gets.
        HWND hwnd = Create(kPopupStyle);
        // All cases pass the same numbers and the flags decide which count. With SWP_NOMOVE the
        // place stays (10, 20), so the window ends at 10 + 640 = 650 and 20 + 360 = 380.
        EXPECT_TRUE(SetWindowPos(hwnd, 0, 0, 0, 640, 360, c.flags)) << c.what;
        EXPECT_EQ(Info(hwnd).windowRect, c.expected) << c.what;
        EXPECT_EQ(Info(hwnd).visible, c.visible) << c.what;
    }
    EXPECT_FALSE(SetWindowPos(0x7777, 0, 0, 0, 1, 1, 0)) << "no such window";
}

TEST_F(WindowTest, SetWindowPosHidesWhenAsked) {
    HWND hwnd = Create(kPopupStyle | WS_VISIBLE);
    // The zeros for place and size are ignored because of SWP_NOMOVE and SWP_NOSIZE; only the
    // hiding takes effect.
    SetWindowPos(hwnd, 0, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_HIDEWINDOW);
    EXPECT_FALSE(Info(hwnd).visible);
}

TEST_F(WindowTest, MoveWindowReportsWhatChanged) {
    HWND hwnd = Create(kPopupStyle);
    log().clear();
    // The window was created at (10, 20), 200 x 100, so this changes the width alone and no
    // WM_MOVE may come.
    MoveWindow(hwnd, 10, 20, 300, 100, TRUE);
    EXPECT_EQ(Messages(), (std::vector<UINT>{WM_SIZE})) << "only the size changed";
    log().clear();
    MoveWindow(hwnd, 30, 20, 300, 100, TRUE);
    EXPECT_EQ(Messages(), (std::vector<UINT>{WM_MOVE})) << "only the place changed";
    log().clear();
    MoveWindow(hwnd, 30, 20, 300, 100, TRUE);
    EXPECT_TRUE(log().empty()) << "nothing changed";
}

TEST_F(WindowTest, DestroyWindowSendsDestroyThenNcDestroyAndTakesTheChildren) {
    HWND parent = Create(kCaptionStyle | WS_VISIBLE);
    HWND child =
        CreateWindow("UserTest", "", WS_CHILD | WS_VISIBLE, 5, 5, 50, 20, parent, 0, 0, nullptr);
    ASSERT_NE(child, 0);
    // The parent's client area starts at (14, 44), and the child's 5, 5 counts from there: 19, 49,
    // with its size of 50 x 20 added for the far corner.
    EXPECT_EQ(Info(child).windowRect, (RECT{19, 49, 69, 69})) << "placed in the parent's client";
    // Left in the queue on purpose, to see at the end that it does not outlive its window.
    PostMessage(parent, WM_USER, 0, 0);
    log().clear();
    EXPECT_TRUE(DestroyWindow(parent));
    std::vector<std::pair<HWND, UINT>> order;
    for (const Received &r : log())
        if (r.message == WM_DESTROY || r.message == WM_NCDESTROY)
            order.push_back({r.hwnd, r.message});
    // The parent hears WM_DESTROY while its child still exists, and WM_NCDESTROY only once the
    // child is completely gone.
    EXPECT_EQ(order, (std::vector<std::pair<HWND, UINT>>{{parent, WM_DESTROY},
                                                         {child, WM_DESTROY},
                                                         {child, WM_NCDESTROY},
                                                         {parent, WM_NCDESTROY}}));
    EXPECT_FALSE(IsWindow(parent));
    EXPECT_FALSE(IsWindow(child));
    EXPECT_FALSE(DestroyWindow(parent)) << "already gone";
    MSG msg;
    // The parent was visible and never painted, so an empty queue also shows that no paint is
    // still due for it.
    EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) << "its posted message went with it";
}

TEST_F(WindowTest, DestroyingAgainFromInsideTheDestructionDoesNothing) {
    HWND hwnd = Create(WS_POPUP);
    BOOL again = TRUE;
    handler() = [&](HWND h, UINT message, WPARAM, LPARAM, LRESULT *) {
        // One inner DestroyWindow that succeeds turns the flag FALSE for good. The handler passes
        // on its own window, which is being destroyed at that moment.
        if (message == WM_DESTROY || message == WM_NCDESTROY)
            again = again && !DestroyWindow(h);
        // Returning false lets the message go on to DefWindowProc, so the destruction runs its
        // normal course.
        return false;
    };
    log().clear();
    EXPECT_TRUE(DestroyWindow(hwnd));
    EXPECT_TRUE(again) << "the inner calls were refused";
    // Each message comes once, so the inner calls did not start a second round. The list also
    // proves that the handler met both messages; the flag alone would stay TRUE if it had met
    // neither.
    EXPECT_EQ(Messages(), (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(WindowTest, CloseCommandClosesThroughTheDefaultProcedure) {
    HWND hwnd = Create(kCaptionStyle | WS_VISIBLE);
    log().clear();
    // This only queues the command; the chain from WM_SYSCOMMAND to WM_CLOSE and the destruction
    // runs when Drain dispatches it.
    TestInjectMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    Drain();
    // The window is visible, so messages about showing and painting may mix in; they are left out
    // to compare the closing sequence alone.
    EXPECT_EQ(Messages({WM_SHOWWINDOW, WM_PAINT, WM_ERASEBKGND}),
              (std::vector<UINT>{WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(WindowTest, AProcedureThatKeepsTheCloseCommandKeepsItsWindow) {
    HWND hwnd = Create(kCaptionStyle | WS_VISIBLE);
    int closes = 0;
    handler() = [&](HWND, UINT message, WPARAM wParam, LPARAM, LRESULT *result) {
        if (message != WM_SYSCOMMAND || wParam != SC_CLOSE)
            return false;
        closes++;
        *result = 0;
        // Returning true keeps the command from DefWindowProc, which would otherwise turn it into
        // WM_CLOSE and destroy the window.
        return true;
    };
    // Several commands show that keeping one does not block the next: each of the three must reach
    // the procedure.
    for (int i = 0; i < 3; i++)
        TestInjectMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    Drain();
    EXPECT_EQ(closes, 3);
    EXPECT_TRUE(IsWindow(hwnd));
}

TEST_F(WindowTest, DefaultProcedureAnswers) {
    HWND hwnd = Create(kCaptionStyle);
    const struct {
        UINT message;
        WPARAM wParam;
        LRESULT expected;
    } cases[] = {
        {WM_NCCREATE, 0, TRUE},      {WM_QUERYENDSESSION, 0, TRUE}, {WM_USER, 0, 0},
        {WM_SYSCOMMAND, SC_MOVE, 0}, {WM_QUERYNEWPALETTE, 0, 0},    {WM_PALETTECHANGED, 0, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DefWindowProc(hwnd, c.message, c.wParam, 0), c.expected) << c.message;
    // The default procedure carries out these two commands itself, before it returns, so the state
    // can be checked with no message loop.
    DefWindowProc(hwnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    EXPECT_TRUE(Info(hwnd).maximized);
    DefWindowProc(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_FALSE(Info(hwnd).maximized);
}

TEST_F(WindowTest, CallsOnAWindowThatIsNotThereDoNothing) {
    // A handle that was once valid is a sharper test than an invented number, since a leftover
    // table entry could still answer to it.
    HWND gone = Create(WS_POPUP);
    DestroyWindow(gone);
    // The rectangle starts with values other than zero, so the zeros afterwards must have been
    // written by GetClientRect.
    RECT rect = {1, 2, 3, 4};
    GetClientRect(gone, &rect);
    EXPECT_EQ(rect, (RECT{0, 0, 0, 0}));
    GetWindowRect(gone, &rect);
    EXPECT_EQ(rect, (RECT{0, 0, 0, 0}));
    EXPECT_FALSE(ShowWindow(gone, SW_SHOW));
    EXPECT_EQ(SendMessage(gone, WM_USER, 0, 0), 0);
    EXPECT_FALSE(PostMessage(gone, WM_USER, 0, 0));
    TestWindowInfo info;
    EXPECT_FALSE(TestGetWindowInfo(gone, &info));
    // The structure was not initialised, so the failed call still has to fill in this field.
    EXPECT_FALSE(info.exists);
}

} // namespace

namespace {

// The layer's tables are small; past them a call fails as Windows' do.
TEST_F(WindowTest, TablesHaveLimitsAndSayWhenFull) {
    int windows = 0;
    // The loop ends at the first refused window; the bound of 1000 only keeps it from running on
    // if no limit applied.
    while (Create(WS_POPUP) && windows < 1000)
        windows++;
    EXPECT_EQ(windows, 64);

    // The fixture's class already takes one place, so 31 of the 64 attempts below succeed.
    int classes = 1; // the fixture's
    // Every class gets a buffer of its own, and static storage keeps the names valid after the
    // test returns. The longest, "C63", fits easily in 8 bytes.
    static char names[64][8];
    for (int i = 0; i < 64; i++) {
        std::snprintf(names[i], sizeof names[i], "C%d", i);
        WNDCLASS wc{};
        wc.lpfnWndProc = DefWindowProc;
        wc.lpszClassName = names[i];
        // The loop goes on after the table is full, so a later call that wrongly succeeded would
        // raise the count.
        if (RegisterClass(&wc))
            classes++;
    }
    EXPECT_EQ(classes, 32);

    int timers = 0;
    // Of the 100 identifiers only 32 get a timer; SetTimer returns 0 for the rest.
    for (UINT id = 1; id <= 100; id++)
        if (SetTimer(0, id, 10, nullptr))
            timers++;
    EXPECT_EQ(timers, 32);
}

TEST_F(WindowTest, UnregisterClassOnlyWhenNoWindowUsesIt) {
    HWND hwnd = Create(WS_POPUP);
    EXPECT_FALSE(UnregisterClass("UserTest", 0)) << "in use";
    // The window has to go first: the class can be removed only once nothing uses it.
    DestroyWindow(hwnd);
    // The name is given in lower case, as class names match without regard to case here just as in
    // registration.
    EXPECT_TRUE(UnregisterClass("usertest", 0));
    EXPECT_FALSE(UnregisterClass("UserTest", 0)) << "already gone";
    // With its class gone, the name is unknown again and creation fails.
    EXPECT_EQ(Create(WS_POPUP), 0);
}

} // namespace
