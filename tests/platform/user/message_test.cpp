// The message queue: the order of posted, quit, paint and timer messages,
// filters, timers, and a GetMessage that nothing could satisfy.
#include "user_fixture.h"

namespace {

using MessageTest = UserTest;

// The next message GetMessage returns, dispatched.
MSG Next() {
    // GetMessage returns FALSE for WM_QUIT, so a quit message is handed back to the caller without
    // being dispatched.
    MSG msg{};
    if (GetMessage(&msg, 0, 0, 0))
        DispatchMessage(&msg);
    return msg;
}

TEST_F(MessageTest, PostedComeBeforeQuitBeforePaintBeforeTimers) {
    // The window needs painting and its timer is set before anything is posted, so the expected
    // order below cannot come from the order of arrival. It has to come from the priority of the
    // kinds of message.
    HWND hwnd = Create(WS_POPUP | WS_VISIBLE); // needs painting
    SetTimer(hwnd, 7, 10, nullptr);
    PostMessage(hwnd, WM_USER, 1, 0);
    PostMessage(hwnd, WM_USER, 2, 0);
    PostQuitMessage(5);
    MSG msg;
    const struct {
        UINT message;
        WPARAM wParam;
    } expected[] = {{WM_USER, 1}, {WM_USER, 2}, {WM_QUIT, 5}, {WM_PAINT, 0}, {WM_TIMER, 7}};
    for (const auto &e : expected) {
        BOOL more = GetMessage(&msg, 0, 0, 0);
        // The comparison yields true or false, so GetMessage must return exactly 1 for the other
        // messages and 0 for WM_QUIT.
        EXPECT_EQ(more, e.message != WM_QUIT) << e.message;
        EXPECT_EQ(msg.message, e.message);
        EXPECT_EQ(msg.wParam, e.wParam);
        // Dispatching is needed for the order to go on: until the window procedure has painted,
        // WM_PAINT would be returned again and WM_TIMER would never get its turn.
        DispatchMessage(&msg);
    }
}

TEST_F(MessageTest, FiltersPickByWindowAndRange) {
    HWND a = Create(WS_POPUP), b = Create(WS_POPUP);
    PostMessage(a, WM_USER, 0, 0);
    PostMessage(b, WM_USER + 1, 0, 0);
    PostMessage(0, WM_USER + 2, 0, 0); // a message for the task, no window
    const struct {
        const char *what;
        HWND hwnd;
        // A min and max of 0 mean no limit on the message number.
        UINT min, max;
        bool found;
        UINT message;
    } cases[] = {
        {"window b only", b, 0, 0, true, WM_USER + 1},
        {"range past WM_USER", 0, WM_USER + 1, WM_USER + 5, true, WM_USER + 1},
        {"range of nothing posted", 0, WM_TIMER, WM_TIMER, false, 0},
        {"window a, wrong range", a, WM_USER + 1, WM_USER + 1, false, 0},
        {"anything", 0, 0, 0, true, WM_USER},
    };
    // Peeking with PM_NOREMOVE leaves the queue alone, so the cases all see the same three
    // messages. The range WM_USER + 1 to WM_USER + 5 matches two of them, and the one posted
    // first, WM_USER + 1, is found.
    for (const auto &c : cases) {
        MSG msg{};
        EXPECT_EQ(PeekMessage(&msg, c.hwnd, c.min, c.max, PM_NOREMOVE) != 0, c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(msg.message, c.message) << c.what;
        }
    }
    MSG msg;
    int count = 0;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
        count++;
    EXPECT_EQ(count, 3) << "PM_NOREMOVE left every message";
}

TEST_F(MessageTest, PaintStaysQueuedUntilValidated) {
    HWND hwnd = Create(WS_POPUP | WS_VISIBLE);
    MSG msg;
    // PM_REMOVE takes the same paint message twice, because it stands for the window's update
    // region and comes back while that region is not empty.
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, WM_PAINT) << "taking does not validate";
    }
    // Emptying the update region is what ends the paint message; no other message is waiting, so
    // the peek then fails.
    ValidateRect(hwnd, nullptr);
    EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
}

TEST_F(MessageTest, TimersFireInTheOrderOfTheirTimes) {
    HWND hwnd = Create(WS_POPUP);
    SetTimer(hwnd, 1, 30, nullptr);
    SetTimer(hwnd, 2, 50, nullptr);
    // Due at 30, 50, 60, 90, 100, 120, 150, 150 (the earlier-set first).
    std::vector<WPARAM> fired;
    // Eight messages reach just past the tie at 150: five from timer 1 and three from timer 2. The
    // wParam of WM_TIMER is the timer's identifier.
    for (int i = 0; i < 8; i++)
        fired.push_back(Next().wParam);
    EXPECT_EQ(fired, (std::vector<WPARAM>{1, 2, 1, 1, 2, 1, 1, 2}));
}

TEST_F(MessageTest, TimersCanBeReplacedAndKilled) {
    HWND hwnd = Create(WS_POPUP);
    EXPECT_EQ(SetTimer(hwnd, 3, 100, nullptr), 3);
    // Setting an identifier the window already uses replaces the period. Had the 100 stayed in
    // force, timer 4 would fire first, at 20.
    EXPECT_EQ(SetTimer(hwnd, 3, 10, nullptr), 3) << "the same timer, sooner";
    SetTimer(hwnd, 4, 20, nullptr);
    EXPECT_EQ(Next().wParam, 3);
    // Timer 3 has fired once, at 10. Killing it now, before it is due again at 20, leaves timer 4
    // alone to supply the next two messages, at 20 and 40.
    EXPECT_TRUE(KillTimer(hwnd, 3));
    EXPECT_FALSE(KillTimer(hwnd, 3)) << "already killed";
    EXPECT_EQ(Next().wParam, 4);
    EXPECT_EQ(Next().wParam, 4);
    EXPECT_EQ(SetTimer(0x7777, 1, 10, nullptr), 0) << "no such window";
}

TEST_F(MessageTest, TimerMessagesAreStampedWithTheirTimes) {
    HWND hwnd = Create(WS_POPUP);
    SetTimer(hwnd, 1, 250, nullptr);
    // The two initializers run from left to right, so first holds the earlier stamp. Their
    // difference is one period, whatever the clock read at the start.
    DWORD first = Next().time, second = Next().time;
    EXPECT_EQ(second - first, 250u);
}

TEST_F(MessageTest, TimerProceduresAreCalledByDispatch) {
    // A lambda passed as a plain function pointer cannot capture, so the record is static. It is
    // cleared below because it would outlive one run of the test.
    static std::vector<UINT> calls;
    calls.clear();
    // With no window the requested identifier, 0 here, is not used; the one that counts is the
    // return value, which the procedure later receives as idTimer.
    UINT id = SetTimer(0, 0, 10, [](HWND, UINT message, UINT idTimer, DWORD) {
        EXPECT_EQ(message, WM_TIMER);
        calls.push_back(idTimer);
    });
    ASSERT_NE(id, 0);
    UINT other =
        SetTimer(0, 0, 10, [](HWND, UINT, UINT idTimer, DWORD) { calls.push_back(idTimer); });
    EXPECT_NE(other, id) << "the layer picks distinct identifiers";
    // Both timers are due at 10, so the two dispatches call the procedures in the order the timers
    // were set.
    Next();
    Next();
    EXPECT_EQ(calls, (std::vector<UINT>{id, other}));
}

TEST_F(MessageTest, DestroyingAWindowEndsItsTimers) {
    HWND hwnd = Create(WS_POPUP);
    SetTimer(hwnd, 1, 10, nullptr);
    // The window was never shown, so no paint message can come from it, and the timer was the one
    // thing the peek could have found.
    DestroyWindow(hwnd);
    MSG msg;
    EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
}

TEST_F(MessageTest, GetMessageThatNothingCouldSatisfyEndsWithQuit) {
    const struct {
        const char *what;
        std::function<void()> setUp;
        HWND filter;
    } cases[] = {
        {"nothing at all", [] {}, 0},
        {"a hidden window", [] { Create(WS_POPUP); }, 0},
        {"a timer of another window",
         [] {
             // This timer is live and would satisfy an unfiltered GetMessage. The filter 0x7777
             // names another handle, so waiting for it would never end.
             HWND other = Create(WS_POPUP);
             SetTimer(other, 1, 10, nullptr);
         },
         0x7777},
    };
    for (const auto &c : cases) {
        // Starting from a fresh platform keeps the windows of one case from affecting the next.
        // The window class is registered before setUp, which creates windows.
        TestResetPlatform(kWidth, kHeight, 24);
        WNDCLASS wc{};
        wc.lpfnWndProc = Record;
        wc.lpszClassName = "UserTest";
        RegisterClass(&wc);
        c.setUp();
        MSG msg{};
        // Capturing starts after setUp, so the text compared below is what GetMessage alone wrote.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(GetMessage(&msg, c.filter, 0, 0)) << c.what;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(msg.message, WM_QUIT) << c.what;
        EXPECT_EQ(err, "instkit: GetMessage: nothing can arrive (no message, timer, window to "
                       "paint or input); returning WM_QUIT\n")
            << c.what;
    }
}

TEST_F(MessageTest, PeekMessageOnAnEmptyQueueSaysNothing) {
    MSG msg;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(MessageTest, SendMessageCallsTheProcedureAtOnce) {
    HWND hwnd = Create(WS_POPUP);
    // Returning true makes *result the answer to the message; returning false leaves the message
    // to the default handling.
    handler() = [](HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT *result) {
        if (message != WM_USER)
            return false;
        *result = (LRESULT)(wParam + lParam);
        return true;
    };
    // The sum 40 + 2 comes back as the return value, so the procedure has run before SendMessage
    // returns.
    EXPECT_EQ(SendMessage(hwnd, WM_USER, 40, 2), 42);
    MSG msg;
    EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) << "nothing was queued";
}

TEST_F(MessageTest, TranslateMessageMakesCharacters) {
    HWND hwnd = Create(WS_POPUP);
    const struct {
        UINT message;
        WPARAM key;
        bool translated;
        WPARAM character;
    } cases[] = {
        {WM_KEYDOWN, 'A', true, 'a'},        {WM_KEYDOWN, '7', true, '7'},
        {WM_KEYDOWN, VK_RETURN, true, '\r'}, {WM_KEYDOWN, 0x70 /* F1 */, false, 0},
        {WM_KEYUP, 'A', false, 0},           {WM_CHAR, 'a', false, 0},
    };
    for (const auto &c : cases) {
        // The message is built by hand and never queued, so whatever the peek below finds was put
        // there by TranslateMessage. The 1 in lParam is a repeat count of one.
        MSG key = {hwnd, c.message, c.key, 1, 0, {0, 0}};
        EXPECT_EQ(TranslateMessage(&key) != 0, c.translated) << c.key;
        MSG msg{};
        // Taking the character leaves the queue empty for the next case, and for untranslated keys
        // the same peek proves that nothing was posted.
        EXPECT_EQ(PeekMessage(&msg, 0, 0, 0, PM_REMOVE) != 0, c.translated) << c.key;
        if (c.translated) {
            EXPECT_EQ(msg.message, WM_CHAR);
            EXPECT_EQ(msg.wParam, c.character);
        }
    }
}

TEST_F(MessageTest, TheQueueHasALimit) {
    int accepted = 0;
    // The bound of 5000 ends the loop if the queue has no limit, and the test then fails instead
    // of hanging. With the limit, post 1025 is refused and the count stays at 1024.
    while (PostMessage(0, WM_USER, 0, 0) && accepted < 5000)
        accepted++;
    EXPECT_EQ(accepted, 1024);
}

TEST_F(MessageTest, DispatchOfNothingDoesNothing) {
    EXPECT_EQ(DispatchMessage(nullptr), 0);
    // The handle belongs to no window, so there is no procedure to call and the result is 0, as
    // for a null message.
    MSG stray = {0x7777, WM_USER, 0, 0, 0, {0, 0}};
    EXPECT_EQ(DispatchMessage(&stray), 0);
}

} // namespace
