// MessageBox: a real modal box on a desktop; headless, one line on standard
// error and the answer that the settings or a test scripted.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <poll.h>
#include <unistd.h>

#include "platform_testing.h"
#include "settings.h"
#include "user_internal.h"

namespace {

int answers[SETTINGS_MAX_ANSWERS];
int answerCount;
int answerNext;

// The buttons of each box type, and the answer that a box gets when nobody
// chose: Cancel where there is one, else the button that commits to nothing.
struct BoxType {
    int buttons[3];
    int fallback;
};

const BoxType boxTypes[] = {
    {{IDOK, 0, 0}, IDOK},                    // MB_OK
    {{IDOK, IDCANCEL, 0}, IDCANCEL},         // MB_OKCANCEL
    {{IDABORT, IDRETRY, IDIGNORE}, IDABORT}, // MB_ABORTRETRYIGNORE
    {{IDYES, IDNO, IDCANCEL}, IDCANCEL},     // MB_YESNOCANCEL
    {{IDYES, IDNO, 0}, IDNO},                // MB_YESNO
    {{IDRETRY, IDCANCEL, 0}, IDCANCEL},      // MB_RETRYCANCEL
};

const BoxType &TypeOf(UINT type) {
    UINT index = type & MB_TYPEMASK;
    return boxTypes[index < sizeof boxTypes / sizeof boxTypes[0] ? index : MB_OK];
}

bool Offers(const BoxType &box, int answer) {
    for (int button : box.buttons)
        if (button != 0 && button == answer)
            return true;
    return false;
}

// One line from the answer descriptor; 0 at its end or on a word that is no
// answer (said on standard error).
int ReadAnswerLine(int fd) {
    char line[32];
    size_t length = 0;
    bool any = false;
    for (;;) {
        char c;
        if (WaitReadable(fd) <= 0) // a signal ends the box as one closed
            return 0;
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n')
            break;
        any = true;
        if (length < sizeof line)
            line[length++] = c;
    }
    while (length > 0 && (line[length - 1] == '\r' || line[length - 1] == ' '))
        length--;
    if (!any)
        return 0;
    int answer = SettingsParseAnswer(line, length);
    if (answer == 0)
        std::fprintf(stderr, "instkit: INSTKIT_MSGBOX_FD: '%.*s' is not an answer\n", (int)length,
                     line);
    return answer;
}

int ScriptedAnswer() {
    if (answerNext < answerCount)
        return answers[answerNext++];
    int fd = GetSettings()->answerFd;
    return fd >= 0 ? ReadAnswerLine(fd) : 0;
}

// Answers that a test scripted are taken even on a desktop: a test never
// waits for a person to press a button.
bool Scripted() {
    return answerNext < answerCount || GetSettings()->answerFd >= 0;
}

// Prints the text as one line: line breaks become spaces.
void PrintLine(LPCSTR caption, LPCSTR text) {
    std::fprintf(stderr, "%s: ", caption);
    for (const char *piece = text;; piece++) {
        int length = 0;
        while (piece[length] && piece[length] != '\n' && piece[length] != '\r')
            length++;
        piece += length;
        std::fprintf(stderr, "%.*s%c", length, piece - length, *piece ? ' ' : '\n');
        if (!*piece)
            return;
    }
}

} // namespace

extern "C" {

int WaitReadable(int fd) {
    sigset_t during;
    sigprocmask(SIG_SETMASK, nullptr, &during);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) // the signals that end an install
        sigdelset(&during, signalNumber);
    pollfd wanted = {fd, POLLIN, 0};
    for (;;) {
        int n = ppoll(&wanted, 1, nullptr, &during);
        if (n > 0)
            return 1;
        if (n < 0)
            return errno == EINTR ? 0 : -1;
    }
}

void MessageBoxReset(void) {
    const Settings *settings = GetSettings();
    answerCount = settings->answerCount;
    std::memcpy(answers, settings->answers, sizeof answers);
    answerNext = 0;
}

WINAPI int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    if (!caption || IS_INTRESOURCE(caption))
        caption = "Error";
    if (!text || IS_INTRESOURCE(text))
        text = "";
    const BoxType &box = TypeOf(type);
    int answer = 0;
    int count = box.buttons[2] ? 3 : box.buttons[1] ? 2 : 1;
    // The box's modal loop paints the windows behind it. A real box blocks
    // until it closes: they are painted when it opens and when it closes.
    PaintPending();
    if (DisplayIsOpen() && !Scripted() &&
        DisplayMessageBox(owner, text, caption, type, box.buttons, count, &answer)) {
        PaintPending();
        return Offers(box, answer) ? answer : box.fallback;
    }
    PrintLine(caption, text);
    answer = ScriptedAnswer();
    if (answer == 0)
        return box.fallback;
    if (!Offers(box, answer)) {
        std::fprintf(stderr,
                     "instkit: MessageBox: answer %d is not a button of this box; "
                     "answering %d\n",
                     answer, box.fallback);
        return box.fallback;
    }
    return answer;
}

void MessageBoxSetAnswers(const int *list, int count) {
    answerCount = 0;
    answerNext = 0;
    for (int i = 0; list && i < count && i < SETTINGS_MAX_ANSWERS; i++)
        answers[answerCount++] = list[i];
}

} // extern "C"
