// Settings read in-process: what a malformed value gets, and scripted input
// delivered at its point of the queue.
#include "user_fixture.h"

namespace {

using SettingsTest = UserTest;

// The complaints that reading the settings wrote.
std::string Reload() {
    // Capturing has to start before the reset, since the reset is what reads the environment and
    // writes the complaints.
    testing::internal::CaptureStderr();
    TestResetPlatform(640, 480, 24);
    return testing::internal::GetCapturedStderr();
}

// The numbers in a message item are hexadecimal without a prefix. 10000 is one more than the 16
// bits of a message number or wParam hold (FFFF), and 100000000 is one more than the 32 bits of an
// lParam. Signs, leading blanks, trailing letters and empty fields are refused too.
TEST_F(SettingsTest, MalformedValuesAreSaidAndIgnored) {
    const std::string longPath(MAX_PATH, 'a'); // one byte more than a path may hold
    const struct {
        const char *name, *value;
    } cases[] = {
        {"INSTKIT_INPUT", "close"},
        {"INSTKIT_INPUT", "close@paint=0"},
        {"INSTKIT_INPUT", "close@paint=-1"},
        {"INSTKIT_INPUT", "close@message=x"},
        {"INSTKIT_INPUT", "close@when=1"},
        {"INSTKIT_INPUT", "10000:0:0@paint=1"},
        {"INSTKIT_INPUT", "0401:10000:0@paint=1"},
        {"INSTKIT_INPUT", "0401:1:100000000@paint=1"},
        {"INSTKIT_INPUT", "0401:1@paint=1"},
        {"INSTKIT_INPUT", "0401:1:2:3@paint=1"},
        {"INSTKIT_INPUT", "0401::2@paint=1"},
        {"INSTKIT_INPUT", "open@paint=1"},
        {"INSTKIT_SCREENSHOT_AT", "0"},
        {"INSTKIT_SCREENSHOT_AT", "first"},
        {"INSTKIT_SCREENSHOT_AT", " 2"},
        {"INSTKIT_SCREENSHOT_AT", "+2"},
        {"INSTKIT_SCREENSHOT_AT", "2a"},
        {"INSTKIT_INPUT", "0x401:1:2@paint=1"},
        {"INSTKIT_INPUT", "040g:1:2@paint=1"},
        {"INSTKIT_MSGBOX_FD", "-1"},
        {"INSTKIT_MSGBOX_FD", "two"},
        {"INSTKIT_SCREEN", "640x480x8x1"},
        {"INSTKIT_SCREEN", "640x480"},
        {"INSTKIT_SCREEN", "640x0x8"},
        {"INSTKIT_SCREEN", "640x480x7"},
        {"INSTKIT_SCREEN", "x480x8"},
        {"INSTKIT_SCREEN", "40000x480x8"},
        {"INSTKIT_SCREEN", "8192x8192x8"},
        {"INSTKIT_SCREENSHOT", longPath.c_str()},
        {"INSTKIT_SDL2", longPath.c_str()},
    };
    for (const auto &c : cases) {
        // The variable lives for one pass of the loop and is unset at its end, so each case sees
        // one bad setting alone.
        ScopedEnv env(c.name, c.value);
        std::string err = Reload();
        // Only the start and the end of the complaint are fixed here; the reason between them may
        // be worded freely.
        EXPECT_TRUE(err.starts_with(std::string("instkit: ") + c.name + "=" + c.value + ": "))
            << c.name << "=" << c.value << ": " << err;
        EXPECT_TRUE(err.ends_with("; ignored\n")) << c.name << "=" << c.value << ": " << err;
    }
}

TEST_F(SettingsTest, InputArrivesRightAfterTheNthMessageTaken) {
    ScopedEnv env("INSTKIT_INPUT", "0500:0001:00000002@message=2;close@message=2");
    EXPECT_EQ(Reload(), "");
    WNDCLASS wc{};
    wc.lpfnWndProc = Record;
    wc.lpszClassName = "UserTest";
    // Reload reset the layer and took the fixture's class with it, so the class is registered
    // again before any window is created.
    RegisterClass(&wc);
    // The hidden window comes first, so a delivery that simply took the oldest window would be
    // noticed.
    HWND hidden = Create(WS_POPUP);
    HWND shown = Create(WS_POPUP | WS_VISIBLE);
    // With nothing left to paint, no WM_PAINT turns up among the messages taken below.
    ValidateRect(shown, nullptr);
    PostMessage(hidden, WM_USER, 0, 0);
    PostMessage(hidden, WM_USER + 1, 0, 0);
    // This third message is still waiting when the second is taken, which shows that scripted
    // input joins the end of the queue and does not jump it.
    PostMessage(hidden, WM_USER + 2, 0, 0);
    std::vector<std::pair<HWND, UINT>> taken;
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
        taken.push_back({msg.hwnd, msg.message});
    // Both items go to the first shown top-level window, in their order,
    // behind what was already queued.
    EXPECT_EQ(taken, (std::vector<std::pair<HWND, UINT>>{{hidden, WM_USER},
                                                         {hidden, WM_USER + 1},
                                                         {hidden, WM_USER + 2},
                                                         {shown, 0x0500},
                                                         {shown, WM_SYSCOMMAND}}));
}

TEST_F(SettingsTest, InputWithNoWindowIsDropped) {
    ScopedEnv env("INSTKIT_INPUT", "close@message=1");
    Reload();
    // A message posted to no window can still be taken, so the point is reached although no window
    // exists.
    PostMessage(0, WM_USER, 0, 0);
    MSG msg;
    // The input is delivered while a message is being taken, so the capture surrounds PeekMessage
    // and not Reload.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "instkit: INSTKIT_INPUT: no window to deliver to; dropped\n");
    EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
}

} // namespace
