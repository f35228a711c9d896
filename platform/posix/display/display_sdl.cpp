// The real display: each shown top-level window is a desktop window of its
// own, through SDL2, showing the window's client area from the software
// screen. SDL2 is loaded with the dynamic loader at start-up, so an
// executable that finds no SDL2 where it runs starts headless instead.
//
// Built without SDL2's headers (or with INSTKIT_NO_SDL2_HEADERS defined),
// the display never opens.
#if !defined(INSTKIT_NO_SDL2_HEADERS) && __has_include(<SDL2/SDL.h>)
#define HAVE_SDL2_HEADERS 1
#else
#define HAVE_SDL2_HEADERS 0
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "gdi_internal.h"
#include "settings.h"
#include "user_internal.h"

#if HAVE_SDL2_HEADERS

#include <SDL2/SDL.h>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <initializer_list>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// clang-format off (it wraps this list differently on each pass)
#define SDL_FUNCTIONS(X)                  \
    X(SDL_Init)                           \
    X(SDL_Quit)                           \
    X(SDL_GetError)                       \
    X(SDL_SetHint)                        \
    X(SDL_GetDesktopDisplayMode)          \
    X(SDL_CreateWindow)                   \
    X(SDL_DestroyWindow)                  \
    X(SDL_GetWindowID)                    \
    X(SDL_GetWindowSurface)               \
    X(SDL_UpdateWindowSurface)            \
    X(SDL_SetWindowPosition)              \
    X(SDL_SetWindowSize)                  \
    X(SDL_SetWindowTitle)                 \
    X(SDL_ShowWindow)                     \
    X(SDL_HideWindow)                     \
    X(SDL_SetWindowIcon)                  \
    X(SDL_CreateRGBSurfaceWithFormatFrom) \
    X(SDL_FreeSurface)                    \
    X(SDL_UpperBlit)                      \
    X(SDL_PollEvent)                      \
    X(SDL_WaitEventTimeout)               \
    X(SDL_ShowMessageBox)                 \
    X(SDL_GetCurrentVideoDriver)
// clang-format on

// The functions of the loaded library, under their own names' types, in the
// order of the list.
struct SdlLibrary {
#define SDL_MEMBER(name) decltype(&::name) name;
    SDL_FUNCTIONS(SDL_MEMBER)
#undef SDL_MEMBER
};

// A desktop window following one of the layer's windows.
struct DesktopWindow {
    HWND hwnd;
    SDL_Window *sdl;
    Uint32 id;
    bool shown;
    int x, y, width, height; // as last applied
};

constexpr int MAX_DESKTOP_WINDOWS = 16;

SdlLibrary sdl;
bool displayOpen;
bool dirty; // screen pixels changed since they were last presented
DesktopWindow desktop[MAX_DESKTOP_WINDOWS];

bool Load(const char *path, char *why, size_t whySize) {
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::snprintf(why, whySize, "cannot load %s (%s)", path, dlerror());
        return false;
    }
    // By a walk of their names, one string: one lookup and one message for
    // all, rather than a copy of each for every function.
#define SDL_NAME(name) #name "\0"
#define SDL_COUNT(name) +1
    static const char names[] = SDL_FUNCTIONS(SDL_NAME);
    void *found[0 SDL_FUNCTIONS(SDL_COUNT)];
#undef SDL_COUNT
#undef SDL_NAME
    const char *name = names;
    for (void *&symbol : found) {
        if (!(symbol = dlsym(handle, name))) {
            std::snprintf(why, whySize, "%s lacks %s", path, name);
            return false;
        }
        name += std::strlen(name) + 1;
    }
    // All at once: the members are pointers alike, one after another as the
    // names are.
    static_assert(sizeof sdl == sizeof found);
    std::memcpy(&sdl, found, sizeof found);
    return true;
}

// The library stays mapped once loaded: X11's client libraries that it pulls
// in leave handlers behind that must not point into unmapped code. Loading
// again finds it.
void Unload() {
    sdl = SdlLibrary{};
}

DesktopWindow *FindDesktop(HWND hwnd) {
    for (DesktopWindow &d : desktop)
        if (d.sdl && d.hwnd == hwnd)
            return &d;
    return nullptr;
}

DesktopWindow *FindDesktopById(Uint32 id) {
    for (DesktopWindow &d : desktop)
        if (d.sdl && d.id == id)
            return &d;
    return nullptr;
}

void SetIcon(DesktopWindow *d, const Window *window) {
    static uint32_t pixels[ICON_SIZE * ICON_SIZE];
    if (!IconImage(WindowClassIcon(window), pixels))
        return;
    SDL_Surface *icon = sdl.SDL_CreateRGBSurfaceWithFormatFrom(
        pixels, ICON_SIZE, ICON_SIZE, 32, ICON_SIZE * 4, SDL_PIXELFORMAT_ARGB8888);
    if (icon) {
        sdl.SDL_SetWindowIcon(d->sdl, icon);
        sdl.SDL_FreeSurface(icon);
    }
}

// A desktop window for a layer window: decorated when the style has a
// caption, borderless otherwise, resizable with a sizing frame.
DesktopWindow *CreateDesktop(const Window *window, const RECT &client) {
    for (DesktopWindow &d : desktop) {
        if (d.sdl)
            continue;
        Uint32 flags = SDL_WINDOW_HIDDEN;
        if ((window->style & WS_CAPTION) != WS_CAPTION)
            flags |= SDL_WINDOW_BORDERLESS;
        if (window->style & WS_THICKFRAME)
            flags |= SDL_WINDOW_RESIZABLE;
        int width = client.right - client.left, height = client.bottom - client.top;
        d.sdl =
            sdl.SDL_CreateWindow(window->title[0] ? window->title : " ", client.left, client.top,
                                 width > 0 ? width : 1, height > 0 ? height : 1, flags);
        if (!d.sdl) {
            std::fprintf(stderr, "instkit: display: cannot create a window: %s\n",
                         sdl.SDL_GetError());
            return nullptr;
        }
        d.hwnd = window->hwnd;
        d.id = sdl.SDL_GetWindowID(d.sdl);
        d.shown = false;
        d.x = client.left;
        d.y = client.top;
        d.width = width;
        d.height = height;
        SetIcon(&d, window);
        return &d;
    }
    return nullptr;
}

void Present(DesktopWindow &d) {
    Window *window = WindowFind(d.hwnd);
    SDL_Surface *surface = sdl.SDL_GetWindowSurface(d.sdl);
    if (!window || !surface)
        return;
    RECT client = WindowClientScreenRect(window);
    int width = surface->w, height = surface->h;
    std::unique_ptr<uint32_t[]> pixels(new uint32_t[(size_t)width * (size_t)height]);
    ScreenReadRGB(client.left, client.top, width, height, pixels.get(), width);
    SDL_Surface *source = sdl.SDL_CreateRGBSurfaceWithFormatFrom(pixels.get(), width, height, 32,
                                                                 width * 4, SDL_PIXELFORMAT_RGB888);
    if (!source)
        return;
    sdl.SDL_UpperBlit(source, nullptr, surface, nullptr);
    sdl.SDL_FreeSurface(source);
    sdl.SDL_UpdateWindowSurface(d.sdl);
}

WPARAM VirtualKey(SDL_Keycode key) {
    if (key >= SDLK_a && key <= SDLK_z)
        return (WPARAM)('A' + (key - SDLK_a));
    if ((key >= SDLK_0 && key <= SDLK_9) || key == SDLK_SPACE)
        return (WPARAM)key;
    if (key == SDLK_RETURN)
        return VK_RETURN;
    if (key == SDLK_ESCAPE)
        return VK_ESCAPE;
    return 0;
}

void TakeWindowEvent(const SDL_WindowEvent &event) {
    DesktopWindow *d = FindDesktopById(event.windowID);
    if (!d)
        return;
    switch (event.event) {
    case SDL_WINDOWEVENT_CLOSE:
        QueuePost(d->hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
    case SDL_WINDOWEVENT_EXPOSED:
        InvalidateRect(d->hwnd, nullptr, TRUE);
        dirty = true;
        break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        if (event.data1 != d->width || event.data2 != d->height) {
            d->width = event.data1;
            d->height = event.data2;
            WindowResizedByUser(d->hwnd, event.data1, event.data2);
        }
        dirty = true;
        break;
    default:
        break;
    }
}

void TakeEvent(const SDL_Event &event) {
    DesktopWindow *d = nullptr;
    switch (event.type) {
    case SDL_WINDOWEVENT:
        TakeWindowEvent(event.window);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        if ((d = FindDesktopById(event.key.windowID)) != nullptr)
            if (WPARAM key = VirtualKey(event.key.keysym.sym))
                QueuePost(d->hwnd, event.type == SDL_KEYDOWN ? WM_KEYDOWN : WM_KEYUP, key, 1);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if ((d = FindDesktopById(event.button.windowID)) != nullptr &&
            event.button.button == SDL_BUTTON_LEFT)
            QueuePost(d->hwnd, event.type == SDL_MOUSEBUTTONDOWN ? WM_LBUTTONDOWN : WM_LBUTTONUP, 0,
                      MAKELPARAM(event.button.x, event.button.y));
        break;
    default:
        break; // SDL_QUIT among them: each window's close arrives on its own
    }
}

const char *ButtonLabel(int id) {
    // Arrays, not pointers: nothing to relocate when the launcher loads.
    static const char labels[][7] = {"", "OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No"};
    return id >= IDOK && id <= IDNO ? labels[id] : "";
}

// The child's side of ShowBoxApart: shows the box and writes SDL2's result
// and the button chosen to `out`.
[[noreturn]] void RunBoxChild(const SDL_MessageBoxData &box, int out) {
    setpgid(0, 0);
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signalNumber, &byDefault, nullptr);
    // A group apart is a background one to the terminal: a line SDL2 writes
    // there must not stop the box (the installer would wait for it for ever).
    struct sigaction ignored = {};
    ignored.sa_handler = SIG_IGN;
    sigaction(SIGTTOU, &ignored, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The desktop connection is the installer's: what SDL2 writes to it on
    // the way out of its box (raising the owner) goes to /dev/null here, so
    // that the installer's own requests and replies stay in step. SDL2 opens
    // a connection of its own for the box.
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 3; null >= 0 && fd < 1024; fd++)
        if (fd != out && fd != null && fcntl(fd, F_GETFD) >= 0)
            dup2(null, fd);
    int reply[2] = {-1, -1};
    reply[0] = sdl.SDL_ShowMessageBox(&box, &reply[1]);
    ssize_t written = write(out, reply, sizeof reply);
    _exit(written == sizeof reply ? 0 : 1);
}

// SDL2's box waits for its own child without end, whatever signals come. So
// the box runs in a child process of its own group and this process waits
// for its answer: a signal that this process handles ends the wait (the box
// then answers 0, as one closed without a button) and the box's processes
// end with it. FALSE when no box could be shown.
BOOL ShowBoxApart(const SDL_MessageBoxData &box, int *answer) {
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0)
        return FALSE;
    pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        RunBoxChild(box, channel[1]);
    }
    close(channel[1]);
    if (child < 0) {
        close(channel[0]);
        return FALSE;
    }
    setpgid(child, child); // also here: the group must exist before any kill below
    int reply[2];
    size_t got = 0;
    int ready = 1;
    while (got < sizeof reply && (ready = WaitReadable(channel[0])) > 0) {
        ssize_t n = read(channel[0], reinterpret_cast<char *>(reply) + got, sizeof reply - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    if (got < sizeof reply && kill(-child, SIGKILL) != 0) // the box's process and SDL2's child
        kill(child, SIGKILL); // no group of its own: at least the child, whom waitpid waits for
    close(channel[0]);
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (ready == 0) { // interrupted: closed without a button
        *answer = 0;
        return TRUE;
    }
    if (got < sizeof reply || reply[0] != 0)
        return FALSE;
    *answer = reply[1] < 0 ? 0 : reply[1];
    return TRUE;
}

} // namespace

extern "C" {

BOOL DisplaySupported(void) {
    return TRUE;
}

BOOL DisplayOpen(char *why, size_t whySize) {
    if (displayOpen)
        return TRUE;
    const char *path = GetSettings()->sdlPath;
    if (!Load(path[0] ? path : "libSDL2-2.0.so.0", why, whySize)) {
        Unload();
        return FALSE;
    }
    // The host's signals stay the host's, and the pixels go to the desktop
    // as they are, without a 3D driver behind the window's surface.
    sdl.SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    sdl.SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (sdl.SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::snprintf(why, whySize, "SDL2 cannot start its video (%s)", sdl.SDL_GetError());
        Unload();
        return FALSE;
    }
    // Drivers that draw nowhere a person sees are no desktop.
    const char *driver = sdl.SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
        std::snprintf(why, whySize, "SDL2 found no desktop (video driver %s)",
                      driver ? driver : "none");
        sdl.SDL_Quit();
        Unload();
        return FALSE;
    }
    displayOpen = true;
    dirty = true;
    return TRUE;
}

void DisplayClose(void) {
    if (!displayOpen)
        return;
    for (DesktopWindow &d : desktop) {
        if (d.sdl)
            sdl.SDL_DestroyWindow(d.sdl);
        d = DesktopWindow{};
    }
    // SDL2's video stays up until the process ends: quitting it would unload
    // the X11 libraries it opened, and what they keep would then be unknown
    // to the leak checker's suppressions.
    displayOpen = false;
}

BOOL DisplayIsOpen(void) {
    return displayOpen;
}

BOOL DisplayDesktopSize(int *width, int *height) {
    SDL_DisplayMode mode{};
    if (!displayOpen || sdl.SDL_GetDesktopDisplayMode(0, &mode) != 0 || mode.w <= 0 || mode.h <= 0)
        return FALSE;
    *width = mode.w > 32767 ? 32767 : mode.w;
    *height = mode.h > 32767 ? 32767 : mode.h;
    return TRUE;
}

void DisplayWindowChanged(HWND hwnd) {
    Window *window = WindowFind(hwnd);
    if (!displayOpen || !window || window->parent != 0)
        return;
    DesktopWindow *d = FindDesktop(hwnd);
    RECT client = WindowClientScreenRect(window);
    if (!window->visible) {
        if (d && d->shown) {
            sdl.SDL_HideWindow(d->sdl);
            d->shown = false;
        }
        return;
    }
    if (!d && !(d = CreateDesktop(window, client)))
        return;
    int width = client.right - client.left, height = client.bottom - client.top;
    if (client.left != d->x || client.top != d->y) {
        sdl.SDL_SetWindowPosition(d->sdl, client.left, client.top);
        d->x = client.left;
        d->y = client.top;
    }
    if (width != d->width || height != d->height) {
        sdl.SDL_SetWindowSize(d->sdl, width > 0 ? width : 1, height > 0 ? height : 1);
        d->width = width;
        d->height = height;
    }
    sdl.SDL_SetWindowTitle(d->sdl, window->title[0] ? window->title : " ");
    if (!d->shown) {
        sdl.SDL_ShowWindow(d->sdl);
        d->shown = true;
    }
    dirty = true;
}

void DisplayWindowDestroyed(HWND hwnd) {
    if (DesktopWindow *d = FindDesktop(hwnd)) {
        sdl.SDL_DestroyWindow(d->sdl);
        *d = DesktopWindow{};
    }
}

void DisplayPump(void) {
    if (!displayOpen)
        return;
    SDL_Event event;
    while (sdl.SDL_PollEvent(&event))
        TakeEvent(event);
    if (!dirty)
        return;
    dirty = false;
    for (DesktopWindow &d : desktop)
        if (d.sdl && d.shown)
            Present(d);
}

void DisplayWait(int milliseconds) {
    if (displayOpen)
        sdl.SDL_WaitEventTimeout(nullptr,
                                 milliseconds < 0 || milliseconds > 500 ? 500 : milliseconds);
}

BOOL DisplayMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type, const int *buttons,
                       int count, int *answer) {
    if (!displayOpen)
        return FALSE;
    DisplayPump(); // what was painted shows behind the box
    SDL_MessageBoxButtonData data[3] = {};
    int defaultIndex = (type & MB_DEFBUTTON2) && count > 1 ? 1 : 0;
    for (int i = 0; i < count && i < 3; i++) {
        data[i].buttonid = buttons[i];
        data[i].text = ButtonLabel(buttons[i]);
        if (i == defaultIndex)
            data[i].flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
        if (buttons[i] == IDCANCEL || (count == 1))
            data[i].flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    }
    UINT icon = type & 0x00F0;
    SDL_MessageBoxData box{};
    box.flags = icon == MB_ICONHAND          ? SDL_MESSAGEBOX_ERROR
                : icon == MB_ICONEXCLAMATION ? SDL_MESSAGEBOX_WARNING
                                             : SDL_MESSAGEBOX_INFORMATION;
    DesktopWindow *d = FindDesktop(owner);
    box.window = d ? d->sdl : nullptr;
    box.title = caption;
    box.message = text;
    box.numbuttons = count;
    box.buttons = data;
    return ShowBoxApart(box, answer);
}

void DisplayScreenChanged(const RECT *) {
    dirty = true;
}

} // extern "C"

#else // no SDL2 headers: headless only

extern "C" {

BOOL DisplaySupported(void) {
    return FALSE;
}

BOOL DisplayOpen(char *why, size_t whySize) {
    std::snprintf(why, whySize, "built without SDL2");
    return FALSE;
}

void DisplayClose(void) {}

BOOL DisplayIsOpen(void) {
    return FALSE;
}

BOOL DisplayDesktopSize(int *, int *) {
    return FALSE;
}

void DisplayWindowChanged(HWND) {}

void DisplayWindowDestroyed(HWND) {}

void DisplayPump(void) {}

void DisplayWait(int) {}

BOOL DisplayMessageBox(HWND, LPCSTR, LPCSTR, UINT, const int *, int, int *) {
    return FALSE;
}

void DisplayScreenChanged(const RECT *) {}

} // extern "C"

#endif
