// The user-interface calls that take the POSIX layer's settings on Windows:
// scripted message box answers, and the screenshot and input at a set paint.
// GetTextExtent, which Win32 replaced, is here too. Every text they are
// given is UTF-8, shown through the system's wide calls: the ANSI ones would
// draw it as the ANSI code page.
#include <stdio.h>

#include <vector>

#include "settings.h"
#include "win32_internal.h"
#include "windows.h"

#undef MessageBox
#undef EndPaint
#undef ShowWindow
#undef TextOut

namespace {

int answerNext;   // the next INSTKIT_MSGBOX answer
unsigned paints;  // EndPaint calls of the process
HWND lastPainted; // for the screenshot at exit

// The buttons of each box type, and the answer that a box gets when nobody
// chose: Cancel where there is one, else the button that commits to nothing.
struct BoxType {
    int buttons[3];
    int fallback;
};

const BoxType boxTypes[] = {
    {{IDOK, 0, 0}, IDOK},
    {{IDOK, IDCANCEL, 0}, IDCANCEL},
    {{IDABORT, IDRETRY, IDIGNORE}, IDABORT},
    {{IDYES, IDNO, IDCANCEL}, IDCANCEL},
    {{IDYES, IDNO, 0}, IDNO},
    {{IDRETRY, IDCANCEL, 0}, IDCANCEL},
};

int ScriptedAnswer(UINT type) {
    const UINT index = type & MB_TYPEMASK;
    const BoxType &box = boxTypes[index < sizeof boxTypes / sizeof boxTypes[0] ? index : 0];
    const int answer = GetSettings()->answers[answerNext++];
    for (int button : box.buttons)
        if (button != 0 && button == answer)
            return answer;
    fprintf(stderr, "instkit: MessageBox: answer %d is not a button of this box; answering %d\n",
            answer, box.fallback);
    return box.fallback;
}

// The client area as a 24-bit bottom-up BMP; false when it cannot be had.
bool WriteScreenshot(HWND hwnd, const char *path) {
    RECT rc;
    if (!GetClientRect(hwnd, &rc) || rc.right <= 0 || rc.bottom <= 0)
        return false;
    const int width = rc.right, height = rc.bottom;
    const int stride = (width * 3 + 3) & ~3;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<BYTE> pixels(static_cast<size_t>(stride) * height);
    HDC window = GetDC(hwnd);
    HDC memory = CreateCompatibleDC(window);
    HBITMAP bitmap = CreateCompatibleBitmap(window, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BOOL copied = BitBlt(memory, 0, 0, width, height, window, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    int rows =
        copied ? GetDIBits(memory, bitmap, 0, height, pixels.data(), &info, DIB_RGB_COLORS) : 0;
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(hwnd, window);
    if (rows != height)
        return false;
    BITMAPFILEHEADER file = {};
    file.bfType = 0x4D42; // "BM"
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    FILE *out = fopen(path, "wb");
    if (out == nullptr)
        return false;
    bool written = fwrite(&file, sizeof file, 1, out) == 1 &&
                   fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 &&
                   fwrite(pixels.data(), pixels.size(), 1, out) == 1;
    return fclose(out) == 0 && written;
}

void Screenshot(HWND hwnd) {
    const char *path = GetSettings()->screenshot;
    if (path[0] && !WriteScreenshot(hwnd, path))
        fprintf(stderr, "instkit: INSTKIT_SCREENSHOT=%s: cannot write it\n", path);
}

} // namespace

WideText::WideText(LPCSTR text, int bytes) {
    if (text == nullptr)
        return;
    if (bytes < 0)
        bytes = lstrlenA(text);
    // UTF-8 never takes fewer bytes than UTF-16 takes units.
    text_ = new WCHAR[bytes + 1];
    length_ = MultiByteToWideChar(CP_UTF8, 0, text, bytes, text_, bytes);
    text_[length_] = 0;
}

extern "C" {

// Answers that a test scripted are taken without a box, so that no run waits
// for a person: the line "CAPTION: TEXT" on standard error, then the answer.
// Once they are used up (or with none) the system shows its box.
int WINAPI Win16MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    if (answerNext >= GetSettings()->answerCount)
        return MessageBoxW(owner, WideText(text), WideText(caption), type);
    fprintf(stderr, "%s: ", caption != nullptr ? caption : "Error");
    for (const char *p = text != nullptr ? text : ""; *p; ++p)
        fputc(*p == '\n' || *p == '\r' ? ' ' : *p, stderr);
    fputc('\n', stderr);
    fflush(stderr);
    return ScriptedAnswer(type);
}

// After the Nth paint of the process: the screenshot (INSTKIT_SCREENSHOT_AT)
// and the input items set for that paint (INSTKIT_INPUT).
BOOL WINAPI Win16EndPaint(HWND hwnd, const PAINTSTRUCT *paint) {
    BOOL ended = EndPaint(hwnd, paint);
    const Settings *settings = GetSettings();
    lastPainted = hwnd;
    ++paints;
    if (settings->screenshotAt == paints)
        Screenshot(hwnd);
    for (int i = 0; i < settings->inputCount; ++i) {
        const InputItem &item = settings->inputs[i];
        if (item.point != INPUT_AT_PAINT || item.count != paints)
            continue;
        if (item.close)
            PostMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        else
            PostMessageA(hwnd, item.message, item.wParam, item.lParam);
    }
    return ended;
}

// Maximised by the system; where a window manager leaves the window at its
// normal size instead (Wine's managed mode with none that maximises), that
// size is the maximised one too: the work area for the client, the frame
// outside it, the caption inside.
BOOL WINAPI Win16ShowWindow(HWND hwnd, int command) {
    RECT work;
    if (command == SW_SHOWMAXIMIZED && SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0)) {
        const DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
        const DWORD extended = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_EXSTYLE));
        RECT frame = work;
        if (AdjustWindowRectEx(&frame, style, FALSE, extended)) {
            frame.top = work.top - (frame.bottom - work.bottom); // the caption inside
            SetWindowPos(hwnd, nullptr, frame.left, frame.top, frame.right - frame.left,
                         frame.bottom - frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    return ShowWindow(hwnd, command);
}

DWORD WINAPI Win16GetTextExtent(HDC hdc, LPCSTR text, int count) {
    SIZE size = {};
    const WideText wide(text, count);
    if (!GetTextExtentPoint32W(hdc, wide, wide.Length(), &size))
        return 0;
    return MAKELONG(size.cx, size.cy);
}

BOOL WINAPI Win16TextOut(HDC hdc, int x, int y, LPCSTR text, int count) {
    const WideText wide(text, count);
    return TextOutW(hdc, x, y, wide, wide.Length());
}

// The screenshot at exit, when no paint was named.
void ScreenshotAtExit(void) {
    if (GetSettings()->screenshotAt == 0 && lastPainted != nullptr)
        Screenshot(lastPainted);
}

} // extern "C"
