// The background window: its class, creation and placement, its messages.
#include "background_internal.h"
#include "install_context.h"

HWND hwndBackground = 0;

// Overlapped with caption, system menu, sizing border and maximise box (no
// minimise box); or a sizeable popup without caption.
static const DWORD CAPTION_STYLE = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX;
static const DWORD POPUP_STYLE = WS_POPUP | WS_THICKFRAME;

ATOM RegisterLauncherClass(HINSTANCE hInstance) {
    WNDCLASS wc = {};
    wc.style = 0; // a new size repaints everything through WM_SIZE
    wc.lpfnWndProc = LauncherWndProc;
    wc.hInstance = hInstance;
    wc.hIcon = LoadIcon(hInstance, MAKEINTRESOURCE(LAUNCHER_ICON_ID));
    wc.hCursor = LoadCursor(0, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = LAUNCHER_CLASS_NAME;
    return RegisterClass(&wc);
}

// Silent: hidden at screen size, whatever the mode. Otherwise maximised,
// three quarters of the screen at the top left, hidden at screen size, or
// hidden where CreateWindow put it.
static void PlaceLauncherWindow(HWND hwnd, int screenWidth, int screenHeight) {
    const int mode = installContext.payloadFlags & PF_WINDOWMODE;
    if (installContext.silent || mode == WINDOWMODE_HIDDENFULL) {
        SetWindowPos(hwnd, 0, 0, 0, screenWidth, screenHeight, SWP_NOZORDER);
    } else if (mode == WINDOWMODE_MAXIMIZED) {
        ShowWindow(hwnd, SW_SHOWMAXIMIZED);
    } else if (mode == WINDOWMODE_THREEQUARTER) {
        // In 16-bit signed arithmetic, truncated toward zero: from 10,923 rows
        // the tripled height wraps (10,923 gives -8,191, a window of no height).
        const int16_t tripled = static_cast<int16_t>(static_cast<uint16_t>(screenHeight * 3));
        const int16_t threeQuarters = static_cast<int16_t>(tripled / 4);
        installContext.clientHeight = static_cast<uint16_t>(threeQuarters);
        SetWindowPos(hwnd, 0, 0, 0, installContext.clientWidth, threeQuarters, SWP_NOZORDER);
        ShowWindow(hwnd, SW_SHOW);
    }
}

int CreateLauncherWindow(HINSTANCE hInstance, int /* nCmdShow: placement follows the payload */) {
    const DWORD style = (installContext.payloadFlags & PF_CAPTION) ? CAPTION_STYLE : POPUP_STYLE;
    hwndBackground = CreateWindow(LAUNCHER_CLASS_NAME, " ", style, CW_USEDEFAULT, 0, CW_USEDEFAULT,
                                  0, 0, 0, hInstance, nullptr);
    if (!hwndBackground)
        return 0;

    HDC hdc = GetDC(hwndBackground);
    const int screenWidth = GetDeviceCaps(hdc, HORZRES);
    const int screenHeight = GetDeviceCaps(hdc, VERTRES);
    ReleaseDC(hwndBackground, hdc);
    installContext.clientWidth = static_cast<uint16_t>(screenWidth);
    installContext.clientHeight = static_cast<uint16_t>(screenHeight);

    PlaceLauncherWindow(hwndBackground, screenWidth, screenHeight);
    RefreshClientSize();
    UpdateWindow(hwndBackground); // a shown window gets its gradient before anything unpacks
    return 1;
}

void RefreshClientSize(void) {
    RECT rc;
    GetClientRect(hwndBackground, &rc);
    installContext.clientWidth = static_cast<uint16_t>(rc.right);
    installContext.clientHeight = static_cast<uint16_t>(rc.bottom);
}

// The engine's palette wins over the gradient's. Returns how many entries
// the realization newly mapped; a change repaints the whole window.
static LRESULT RealizeBackgroundPalette(HWND hwnd) {
    const HPALETTE palette =
        installContext.hEnginePalette ? installContext.hEnginePalette : hGradientPalette;
    if (!palette)
        return 0;
    HDC hdc = GetDC(hwnd);
    const HPALETTE old = SelectPalette(hdc, palette, FALSE);
    const UINT mapped = RealizePalette(hdc);
    if (mapped)
        InvalidateRect(hwnd, nullptr, TRUE);
    SelectPalette(hdc, old, TRUE);
    RealizePalette(hdc);
    ReleaseDC(hwnd, hdc);
    return mapped;
}

LRESULT CALLBACK LauncherWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_DESTROY:
        PostQuitMessage(0); // ends the engine's message loop
        return 0;
    case WM_PAINT:
        return PaintBackground(hwnd);
    case WM_ERASEBKGND:
        return 1; // the gradient covers everything; the class brush never shows
    case WM_SIZE:
        // Every band's rows follow the client height, and the bar its size:
        // a new size repaints the whole window, not only what it uncovered
        // (a window put back to another size after its first paints kept
        // bands of the old height around the bar's new ones).
        RefreshClientSize();
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case WM_SYSCOMMAND:
        if (wParam != SC_CLOSE)
            break;
        installContext.abortFlag = 1; // ask the installation to stop; the window stays
        return 0;
    case WM_TIMER:
        installContext.timerWait = 0;
        return 0;
    case WM_QUERYNEWPALETTE:
        return RealizeBackgroundPalette(hwnd);
    case WM_PALETTECHANGED:
        if ((HWND)wParam == hwnd)
            return 0; // our own realization
        return RealizeBackgroundPalette(hwnd);
    default:
        break;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}
