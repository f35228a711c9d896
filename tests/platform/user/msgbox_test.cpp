// Headless message boxes: the line on standard error and the answers that
// tests and settings script.
#include "user_fixture.h"

#include <unistd.h>

namespace {

using MessageBoxTest = UserTest;

int Ask(UINT type, std::string *line, const char *text = "Insert disk 2",
        const char *caption = "Setup") {
    // The capture spans just the MessageBox call, so line receives the prompt and any complaint
    // about the answer. Each call replaces what line held before.
    testing::internal::CaptureStderr();
    int answer = MessageBox(0, text, caption, type);
    *line = testing::internal::GetCapturedStderr();
    return answer;
}

TEST_F(MessageBoxTest, UnscriptedBoxesTakeTheAnswerThatCommitsToNothing) {
    // The default is Cancel where the box has that button, No for Yes/No and Abort for
    // Abort/Retry/Ignore. A box with OK alone can give nothing else. The icon bits do not change
    // the answer.
    const struct {
        UINT type;
        int expected;
    } cases[] = {
        {MB_OK, IDOK},
        {MB_OK | MB_ICONHAND, IDOK},
        {MB_OKCANCEL, IDCANCEL},
        {MB_YESNOCANCEL, IDCANCEL},
        {MB_RETRYCANCEL | MB_ICONEXCLAMATION, IDCANCEL},
        {MB_YESNO, IDNO},
        {MB_ABORTRETRYIGNORE, IDABORT},
        {0x000E, IDOK}, // no such type: an OK box
    };
    for (const auto &c : cases) {
        std::string line;
        EXPECT_EQ(Ask(c.type, &line), c.expected) << std::hex << c.type;
        EXPECT_EQ(line, "Setup: Insert disk 2\n") << std::hex << c.type;
    }
}

TEST_F(MessageBoxTest, TheLineIsCaptionColonTextOnOneLine) {
    // Each line break character becomes one space, so "two\nlines\r\n" turns into "two lines" and
    // two trailing spaces, one for \r and one for \n. A null caption reads "Error", while a null
    // text counts as empty.
    const struct {
        const char *text, *caption, *line;
    } cases[] = {
        {"Corrupt installation media detected.", "Install",
         "Install: Corrupt installation media detected.\n"},
        {"two\nlines\r\n", "Setup", "Setup: two lines  \n"},
        {"", "Empty", "Empty: \n"},
        {"no caption", nullptr, "Error: no caption\n"},
        {nullptr, "No text", "No text: \n"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        MessageBox(0, c.text, c.caption, MB_OK);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
}

TEST_F(MessageBoxTest, ScriptedAnswersComeInOrderThenTheDefaults) {
    // The three answers serve the first three boxes, one each; the fourth box finds the script
    // used up and takes its default, No.
    const int script[] = {IDRETRY, IDRETRY, IDCANCEL};
    TestSetMessageBoxAnswers(script, 3);
    std::string line;
    EXPECT_EQ(Ask(MB_RETRYCANCEL, &line), IDRETRY);
    EXPECT_EQ(Ask(MB_RETRYCANCEL, &line), IDRETRY);
    EXPECT_EQ(Ask(MB_RETRYCANCEL, &line), IDCANCEL);
    EXPECT_EQ(Ask(MB_YESNO, &line), IDNO) << "past the script";
}

TEST_F(MessageBoxTest, AnAnswerTheBoxDoesNotOfferIsTheDefault) {
    // Retry is answer 4, which an OK/Cancel box has no button for, so the box falls back to
    // Cancel, answer 2. Those are the two numbers in the complaint.
    const int script[] = {IDRETRY};
    TestSetMessageBoxAnswers(script, 1);
    std::string line;
    EXPECT_EQ(Ask(MB_OKCANCEL, &line), IDCANCEL);
    // The prompt is written before the answer is looked at, so the complaint follows it.
    EXPECT_EQ(line, "Setup: Insert disk 2\n"
                    "instkit: MessageBox: answer 4 is not a button of this box; answering 2\n");
}

TEST_F(MessageBoxTest, SettingScriptsAnswersByWordOrNumber) {
    // The variable has to be set before the reset, because the reset is when the list is read.
    // Words and numbers can be mixed: 7 is IDNO, which answers the third box.
    ScopedEnv env("INSTKIT_MSGBOX", "yes,retry,7,ok");
    TestResetPlatform(kWidth, kHeight, 24);
    std::string line;
    EXPECT_EQ(Ask(MB_YESNO, &line), IDYES);
    EXPECT_EQ(Ask(MB_ABORTRETRYIGNORE, &line), IDRETRY);
    EXPECT_EQ(Ask(MB_YESNOCANCEL, &line), IDNO);
    EXPECT_EQ(Ask(MB_OK, &line), IDOK);
    EXPECT_EQ(Ask(MB_OKCANCEL, &line), IDCANCEL) << "past the list";
}

TEST_F(MessageBoxTest, MalformedAnswersAreSaidAndSkipped) {
    ScopedEnv env("INSTKIT_MSGBOX", "maybe,,retry,99");
    // The complaints appear while the reset reads the list, before any box is shown, so the
    // capture goes around the reset.
    testing::internal::CaptureStderr();
    TestResetPlatform(kWidth, kHeight, 24);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "instkit: INSTKIT_MSGBOX=maybe: not an answer; ignored\n"
                   "instkit: INSTKIT_MSGBOX=: not an answer; ignored\n"
                   "instkit: INSTKIT_MSGBOX=99: not an answer; ignored\n");
    std::string line;
    // Rejected entries take up no place in the list: "retry" stood third but answers the first
    // box.
    EXPECT_EQ(Ask(MB_RETRYCANCEL, &line), IDRETRY);
}

// A test acts between the prompt and the answer: the box has written its line
// before it reads the descriptor.
TEST_F(MessageBoxTest, AnswersFromADescriptorLineByLine) {
    // All the answers are written and the write end is closed before the first box opens, so a
    // read finds either a line or the end of the pipe and never waits.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const char answers[] = "retry\r\nbogus\nignore\n";
    // Taking 1 from the size leaves out the terminating null, which would otherwise be read as
    // input after the last line.
    ASSERT_EQ(write(fds[1], answers, sizeof answers - 1), (ssize_t)(sizeof answers - 1));
    close(fds[1]);
    // The descriptor is passed by number, as text, and must stay open until the last box has read
    // from it.
    ScopedEnv env("INSTKIT_MSGBOX_FD", std::to_string(fds[0]).c_str());
    TestResetPlatform(kWidth, kHeight, 24);
    std::string line;
    // The first line ends in \r\n, and the \r is not taken as part of the word.
    EXPECT_EQ(Ask(MB_RETRYCANCEL, &line), IDRETRY);
    // The bad line is used up by this box, which takes its default, so the next box reads "ignore"
    // and not "bogus" again.
    EXPECT_EQ(Ask(MB_RETRYCANCEL, &line), IDCANCEL) << "a word that is no answer";
    EXPECT_EQ(line, "Setup: Insert disk 2\ninstkit: INSTKIT_MSGBOX_FD: 'bogus' is not an answer\n");
    EXPECT_EQ(Ask(MB_ABORTRETRYIGNORE, &line), IDIGNORE);
    EXPECT_EQ(Ask(MB_ABORTRETRYIGNORE, &line), IDABORT) << "at the end of the descriptor";
    close(fds[0]);
}

} // namespace

namespace {

// The box's modal loop paints the windows behind it; a window painted in its
// own procedure (a red fill) shows it on the screen before the box answers.
TEST_F(MessageBoxTest, WindowsBehindTheBoxArePaintedBeforeItAnswers) {
    HWND shown = Create(WS_POPUP | WS_VISIBLE, 10, 20, 50, 40);
    HWND second = Create(WS_POPUP | WS_VISIBLE, 100, 20, 50, 40);
    HWND hidden = Create(WS_POPUP, 200, 20, 50, 40);
    Drain();
    // Paints recorded before this point are dropped, so the log counts just those that happen
    // while the box is up.
    log().clear();
    handler() = [](HWND hwnd, UINT message, WPARAM, LPARAM, LRESULT *result) {
        if (message != WM_PAINT)
            return false;
        PAINTSTRUCT paint;
        HDC hdc = BeginPaint(hwnd, &paint);
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        HGDIOBJ old = SelectObject(hdc, red);
        PatBlt(hdc, 0, 0, 50, 40, PATCOPY);
        // The old brush goes back into the DC before the red one is deleted, since a GDI object
        // must not be deleted while it is selected.
        SelectObject(hdc, old);
        DeleteObject(red);
        EndPaint(hwnd, &paint);
        *result = 0;
        return true;
    };
    InvalidateRect(shown, nullptr, FALSE);
    InvalidateRect(second, nullptr, FALSE);
    // A hidden window gathers no update region, so this call must not lead to a paint; the list of
    // painted windows below leaves it out.
    InvalidateRect(hidden, nullptr, FALSE);
    std::string line;
    EXPECT_EQ(Ask(MB_OK, &line), IDOK);
    std::vector<HWND> painted;
    for (const Received &r : log())
        if (r.message == WM_PAINT)
            painted.push_back(r.hwnd);
    EXPECT_EQ(painted, (std::vector<HWND>{shown, second})) << "once each, in creation order";
    // The first window covers screen x 10 to 59 and y 20 to 59, so (20, 30) lies inside it. Red
    // there means the paint reached the screen, not just the procedure.
    EXPECT_EQ(TestGetPixel(20, 30), RGB(255, 0, 0));
    MSG msg;
    // The range WM_PAINT to WM_PAINT keeps any other waiting message from making this peek
    // succeed.
    EXPECT_FALSE(PeekMessage(&msg, 0, WM_PAINT, WM_PAINT, PM_NOREMOVE)) << "nothing left to paint";
}

} // namespace
