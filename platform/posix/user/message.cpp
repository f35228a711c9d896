// The process's message queue: posted messages, the quit request, paint
// messages for invalid windows and timer messages, in that order.
//
// Headless, time does not pass by itself: when only timers are left, the
// queue's clock jumps to the earliest one, so a loop that waits for a timer
// gets it at once and every run takes the same course. With a real window
// the clock is the host's and GetMessage waits for the desktop's events.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "settings.h"
#include "user_internal.h"

namespace {

constexpr size_t MAX_POSTED = 1024; // PostMessage fails beyond this
constexpr int MAX_TIMERS = 32;

struct Timer {
    BOOL used;
    HWND hwnd;
    UINT id;
    UINT elapse;
    TIMERPROC proc;
    uint64_t due; // on the queue's clock
};

// Oldest first; a fixed array, as the queue has a fixed bound.
MSG posted[MAX_POSTED];
size_t postedCount;
BOOL quitPending;
int quitCode;
Timer timers[MAX_TIMERS];
UINT nextTimerId = 1; // for timers without a window
uint64_t virtualNow;  // the headless clock, in milliseconds
unsigned messagesTaken;

uint64_t Now() {
    if (!DisplayIsOpen())
        return virtualNow;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

bool InRange(UINT message, UINT filterMin, UINT filterMax) {
    if (filterMin == 0 && filterMax == 0)
        return true;
    return message >= filterMin && message <= filterMax;
}

bool Matches(const MSG &msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    return (hwnd == 0 || msg.hwnd == hwnd) && InRange(msg.message, filterMin, filterMax);
}

void Fill(MSG *msg, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    msg->hwnd = hwnd;
    msg->message = message;
    msg->wParam = wParam;
    msg->lParam = lParam;
    msg->time = (DWORD)Now();
    msg->pt = POINT{0, 0};
}

void Deliver(const InputItem &item) {
    HWND hwnd = WindowFirstTopLevel();
    if (hwnd == 0) {
        std::fprintf(stderr, "instkit: INSTKIT_INPUT: no window to deliver to; dropped\n");
        return;
    }
    if (item.close)
        QueuePost(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    else
        QueuePost(hwnd, item.message, item.wParam, item.lParam);
}

void DeliverInputs(InputPoint point, unsigned count) {
    const Settings *settings = GetSettings();
    for (int i = 0; i < settings->inputCount; i++)
        if (settings->inputs[i].point == point && settings->inputs[i].count == count)
            Deliver(settings->inputs[i]);
}

bool TakePosted(MSG *msg, HWND hwnd, UINT filterMin, UINT filterMax, bool remove) {
    for (size_t i = 0; i < postedCount; i++) {
        if (!Matches(posted[i], hwnd, filterMin, filterMax))
            continue;
        *msg = posted[i];
        if (remove) {
            postedCount--;
            std::memmove(&posted[i], &posted[i + 1], (postedCount - i) * sizeof(MSG));
        }
        return true;
    }
    return false;
}

bool TakeQuit(MSG *msg, UINT filterMin, UINT filterMax, bool remove) {
    if (!quitPending || !InRange(WM_QUIT, filterMin, filterMax))
        return false;
    Fill(msg, 0, WM_QUIT, (WPARAM)quitCode, 0);
    if (remove)
        quitPending = FALSE;
    return true;
}

// WM_PAINT stays until the window is validated, whatever `remove` says.
bool TakePaint(MSG *msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (!InRange(WM_PAINT, filterMin, filterMax))
        return false;
    for (int i = 0; Window *window = WindowAt(i); i++) {
        if (window->hwnd == 0 || (hwnd != 0 && window->hwnd != hwnd) || !PaintNeeded(window))
            continue;
        Fill(msg, window->hwnd, WM_PAINT, 0, 0);
        return true;
    }
    return false;
}

Timer *EarliestTimer(HWND hwnd) {
    Timer *earliest = nullptr;
    for (Timer &timer : timers)
        if (timer.used && (hwnd == 0 || timer.hwnd == hwnd) &&
            (!earliest || timer.due < earliest->due))
            earliest = &timer;
    return earliest;
}

bool TakeTimer(MSG *msg, HWND hwnd, UINT filterMin, UINT filterMax, bool remove) {
    if (!InRange(WM_TIMER, filterMin, filterMax))
        return false;
    Timer *timer = EarliestTimer(hwnd);
    if (!timer)
        return false;
    if (DisplayIsOpen() && timer->due > Now())
        return false;
    if (remove && timer->due > virtualNow && !DisplayIsOpen())
        virtualNow = timer->due;
    // The procedure cannot travel in a 32-bit lParam: DispatchMessage finds it.
    Fill(msg, timer->hwnd, WM_TIMER, (WPARAM)timer->id, 0);
    if (remove)
        timer->due = Now() + timer->elapse;
    return true;
}

bool Take(MSG *msg, HWND hwnd, UINT filterMin, UINT filterMax, bool remove) {
    DisplayPump();
    bool found = TakePosted(msg, hwnd, filterMin, filterMax, remove) ||
                 TakeQuit(msg, filterMin, filterMax, remove) ||
                 TakePaint(msg, hwnd, filterMin, filterMax) ||
                 TakeTimer(msg, hwnd, filterMin, filterMax, remove);
    if (found && remove)
        DeliverInputs(INPUT_AT_MESSAGE, ++messagesTaken);
    return found;
}

// Could anything still arrive for this GetMessage? Only the desktop's events
// for a shown window, or a timer that is not due yet.
bool CanArrive(HWND hwnd, UINT filterMin, UINT filterMax) {
    if (!DisplayIsOpen())
        return false;
    if (InRange(WM_TIMER, filterMin, filterMax) && EarliestTimer(hwnd))
        return true;
    for (int i = 0; Window *window = WindowAt(i); i++)
        if (window->hwnd && window->parent == 0 && window->visible)
            return true;
    return false;
}

int WaitLimit(HWND hwnd) {
    Timer *timer = EarliestTimer(hwnd);
    if (!timer)
        return -1;
    uint64_t now = Now();
    return timer->due <= now ? 0 : (int)(timer->due - now > 1000 ? 1000 : timer->due - now);
}

Timer *FindTimer(HWND hwnd, UINT id) {
    for (Timer &timer : timers)
        if (timer.used && timer.hwnd == hwnd && timer.id == id)
            return &timer;
    return nullptr;
}

// The character that a key makes, for TranslateMessage; 0 for none.
WPARAM KeyCharacter(WPARAM key) {
    if (key >= 'A' && key <= 'Z')
        return key - 'A' + 'a';
    if ((key >= '0' && key <= '9') || key == ' ' || key == VK_RETURN || key == VK_ESCAPE ||
        key == 0x08 || key == 0x09)
        return key;
    return 0;
}

} // namespace

extern "C" {

BOOL QueuePost(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (postedCount >= MAX_POSTED)
        return FALSE;
    Fill(&posted[postedCount++], hwnd, message, wParam, lParam);
    return TRUE;
}

void QueueForgetWindow(HWND hwnd) {
    size_t kept = 0;
    for (size_t i = 0; i < postedCount; i++)
        if (posted[i].hwnd != hwnd)
            posted[kept++] = posted[i];
    postedCount = kept;
    for (Timer &timer : timers)
        if (timer.used && timer.hwnd == hwnd)
            timer = Timer{};
}

void QueueReset(void) {
    postedCount = 0;
    quitPending = FALSE;
    quitCode = 0;
    for (Timer &timer : timers)
        timer = Timer{};
    nextTimerId = 1;
    virtualNow = 0;
    messagesTaken = 0;
}

void QueueNotePaint(unsigned paintCount) {
    DeliverInputs(INPUT_AT_PAINT, paintCount);
}

WINAPI BOOL PeekMessage(MSG *msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove) {
    MSG local;
    return Take(msg ? msg : &local, hwnd, filterMin, filterMax, (remove & PM_REMOVE) != 0);
}

// Headless, a GetMessage that nothing could ever satisfy does not wait
// forever: it says so and returns WM_QUIT, which ends the caller's loop.
WINAPI BOOL GetMessage(MSG *msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    MSG local;
    if (!msg)
        msg = &local;
    for (;;) {
        if (Take(msg, hwnd, filterMin, filterMax, true))
            return msg->message != WM_QUIT;
        if (!CanArrive(hwnd, filterMin, filterMax))
            break;
        DisplayWait(WaitLimit(hwnd));
    }
    std::fprintf(stderr, "instkit: GetMessage: nothing can arrive (no message, timer, window "
                         "to paint or input); returning WM_QUIT\n");
    Fill(msg, 0, WM_QUIT, 0, 0);
    return FALSE;
}

WINAPI BOOL TranslateMessage(const MSG *msg) {
    if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN))
        return FALSE;
    WPARAM character = KeyCharacter(msg->wParam);
    return character != 0 && msg->message == WM_KEYDOWN &&
           QueuePost(msg->hwnd, WM_CHAR, character, msg->lParam);
}

WINAPI LONG DispatchMessage(const MSG *msg) {
    if (!msg)
        return 0;
    if (msg->message == WM_TIMER) {
        Timer *timer = FindTimer(msg->hwnd, msg->wParam);
        if (timer && timer->proc) {
            timer->proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
            return 0;
        }
    }
    Window *window = WindowFind(msg->hwnd);
    if (!window)
        return 0;
    LONG result = window->proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
    // A procedure that leaves its paint undone would get the same WM_PAINT
    // for ever; what it did not paint is taken as painted.
    if (msg->message == WM_PAINT && (window = WindowFind(msg->hwnd)) && PaintNeeded(window))
        ValidateRect(msg->hwnd, nullptr);
    return result;
}

WINAPI BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (hwnd != 0 && !WindowFind(hwnd))
        return FALSE;
    return QueuePost(hwnd, message, wParam, lParam);
}

WINAPI LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window *window = WindowFind(hwnd);
    if (!window)
        return 0;
    return window->proc(hwnd, message, wParam, lParam);
}

WINAPI void PostQuitMessage(int exitCode) {
    quitPending = TRUE;
    quitCode = exitCode;
}

// With a window the timer is known by the window and idTimer, and the result
// is idTimer (TRUE when that is 0); without one the layer picks the identifier.
WINAPI UINT SetTimer(HWND hwnd, UINT idTimer, UINT elapse, TIMERPROC proc) {
    if (hwnd != 0 && !WindowFind(hwnd))
        return 0;
    Timer *timer = hwnd != 0 ? FindTimer(hwnd, idTimer) : nullptr;
    if (!timer)
        for (Timer &slot : timers)
            if (!slot.used) {
                timer = &slot;
                break;
            }
    if (!timer)
        return 0;
    if (hwnd == 0) {
        idTimer = nextTimerId++;
        if (nextTimerId == 0)
            nextTimerId = 1;
    }
    *timer = Timer{TRUE, hwnd, idTimer, elapse, proc, Now() + elapse};
    return idTimer != 0 ? idTimer : TRUE;
}

WINAPI BOOL KillTimer(HWND hwnd, UINT idTimer) {
    Timer *timer = FindTimer(hwnd, idTimer);
    if (!timer)
        return FALSE;
    *timer = Timer{};
    return TRUE;
}

} // extern "C"
