// preview: the background as the launcher would paint it, painted by the
// launcher's own window code on the platform's software screen, written as
// a PNG of the window's client area.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "background.h"
#include "cli_options.h"
#include "commands.h"
#include "extract.h"
#include "installer_reader.h"
#include "text_escape.h"
#include "tool_error.h"

namespace {

const char PREVIEW_HELP[] =
    "usage: instkit preview [-o FILE.png] [-f] [--screen WxHxBPP] [-q] [--volume-dir DIR] "
    "INSTALLER\n"
    "The background as the launcher would paint it (default screen 640x480x24; hidden\n"
    "window modes are shown maximized).\n"
    "  -f, --force  replace an existing FILE.png\n";

// Writes the PNG to a new temporary name beside `path`; false when it could
// not be written (the temporary file is then gone).
bool WritePngFile(const std::string &temp, int width, int height, const std::vector<uint8_t> &rgb) {
    // O_EXCL makes the open fail when anything, even a link, already has this name, so an existing
    // file is not written over. Nothing of ours exists then, which is why the cleanup below
    // unlinks only when the descriptor was opened.
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    FILE *file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!file) {
        if (fd >= 0) {
            close(fd);
            unlink(temp.c_str());
        }
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports a later error by jumping back to this setjmp, which then returns nonzero, so
    // this one branch cleans up after failed allocations and failed writes alike. The file must be
    // closed here too, because libpng does not own it.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        unlink(temp.c_str());
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows are packed RGB without padding: at width 640, row 2 starts at byte 2 * 640 * 3 = 3840.
    // The cast comes first so that the product is computed in size_t.
    for (int y = 0; y < height; ++y)
        png_write_row(png, rgb.data() + static_cast<size_t>(y) * width * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only at this close, so a full disk can show up here; the
    // picture counts as written only when the close succeeds.
    if (std::fclose(file) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// Does not return, since Fail throws. Both the early check in PreviewCommand and the final rename
// end here, so they give the same message and status.
void RefuseExisting(const std::string &path) {
    Fail(CLASS_EXISTS, path + " exists (-f replaces it)");
}

// The PNG under a temporary name, then renamed onto `path`: replacing what is
// there only with -f, and never leaving half a picture under its name.
void WritePng(const std::string &path, bool force, int width, int height,
              const std::vector<uint8_t> &rgb) {
    // The temporary file lies in the same folder as the target, because a rename cannot cross file
    // systems. For a.png and process 1234 it is a.png.1234.part.
    std::string temp = path + "." + std::to_string(getpid()) + ".part";
    if (!WritePngFile(temp, width, height, rgb))
        Fail(CLASS_IO, "cannot write " + path + ": " + std::strerror(errno));
    // A signal only sets a flag, so it is noticed here, and the temporary file must go before
    // CheckInterrupt throws.
    if (Interrupted()) {
        unlink(temp.c_str());
        CheckInterrupt();
    }
    // RENAME_NOREPLACE tests for an existing name and renames in one step, so a file that appeared
    // after the early check is still kept and comes back as EEXIST.
    int moved = force ? rename(temp.c_str(), path.c_str())
                      : renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    if (moved != 0) {
        // The unlink may change errno, so the rename's error is saved first.
        int saved = errno;
        unlink(temp.c_str());
        if (saved == EEXIST)
            RefuseExisting(path);
        Fail(CLASS_IO, "cannot write " + path + ": " + std::strerror(saved));
    }
}

} // namespace

// Runs in a fixed order: check the options, open the installer, set up the software screen, hand
// the header's settings to the window code, create and paint the window, copy its pixels, write
// the PNG. Failures leave through Fail, so the return at the end means success.
int PreviewCommand(const Args &args) {
    ParsedOptions options = ParseOptions(
        args, WithCommonOptions({{"output", 'o', true}, {"screen", 0, true}, {"force", 'f', false}},
                                READER_QUIET));
    if (options.help) {
        std::fputs(PREVIEW_HELP, stdout);
        return EXIT_OK;
    }
    if (options.arguments.size() != 1)
        Fail(CLASS_USAGE, "expected one INSTALLER (see --help)");
    const std::string &path = options.arguments[0];
    std::string screen = options.Get("screen").value_or("640x480x24");
    int w = 0, h = 0, bpp = 0;
    char tail = 0;
    // The extra %c catches trailing text: 640x480x24 converts 3 items, 640x480x24b converts 4 and
    // 640x480 only 2, so just the first passes. The upper limit keeps a full screen's RGB at 8192
    // * 8192 * 3 = 201,326,592 bytes or less.
    if (std::sscanf(screen.c_str(), "%dx%dx%d%c", &w, &h, &bpp, &tail) != 3 || w < 1 || h < 1 ||
        w > 8192 || h > 8192 || (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24))
        Fail(CLASS_USAGE, "--screen \"" + screen + "\" is not WxHxBPP (BPP 1, 4, 8, 16 or 24)");
    std::string output = options.Get("output").value_or(BaseName(path) + ".png");
    bool force = options.Has("force");
    struct stat st;
    // lstat sees a link itself, so even a dangling link counts as existing.
    if (!force && lstat(output.c_str(), &st) == 0)
        RefuseExisting(output); // early; the rename below is what holds
    Installer in = OpenInstaller(path, options.Get("volume-dir").value_or(""), Check::Script);

    // A software screen only, whatever the environment asks for.
    setenv("INSTKIT_DISPLAY", "headless", 1);
    setenv("INSTKIT_SCREEN", screen.c_str(), 1);
    for (const char *name : {"INSTKIT_SCREENSHOT", "INSTKIT_SCREENSHOT_AT", "INSTKIT_INPUT"})
        unsetenv(name);
    char name[] = "instkit";
    char *argv[] = {name, nullptr};
    HINSTANCE instance = PlatformStartup(1, argv);

    uint16_t flags = in.header.flags;
    unsigned mode = flags & PF_WINDOWMODE;
    // Clearing the mode bits touches no other flag. The adjusted copy, not the header's value,
    // goes to installContext below.
    if (mode == WINDOWMODE_HIDDENFULL || mode == WINDOWMODE_HIDDEN) {
        flags = static_cast<uint16_t>(flags & ~PF_WINDOWMODE);
        if (!options.Has("quiet"))
            std::fprintf(stderr, "instkit: preview: the window is hidden when installing; shown "
                                 "maximized here\n");
    }
    installContext.payloadFlags = flags;
    installContext.silent = 0;
    installContext.backgroundStyle = (flags & PF_NOGRADIENT) ? 1 : 0;
    for (int i = 0; i < 3; ++i) {
        gradientStart[i] = in.header.gradientStart[i];
        gradientDelta[i] = in.header.gradientDelta[i];
    }
    if (flags & PF_PALETTE)
        CreateGradientPalette();
    if (!RegisterLauncherClass(instance) || !CreateLauncherWindow(instance, SW_SHOWNORMAL))
        Fail(CLASS_IO, "the launcher's window could not be made");
    MSG msg;
    // PeekMessage returns at once when the queue is empty, where GetMessage would wait.
    // UpdateWindow then forces any outstanding paint before the pixels are read.
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
        DispatchMessage(&msg);
    UpdateWindow(hwndBackground);

    RECT c;
    GetClientRect(hwndBackground, &c);
    const int width = c.right - c.left, height = c.bottom - c.top;
    if (width <= 0 || height <= 0)
        Fail(CLASS_IO, "the window has no client area on a " + screen + " screen");
    HDC dc = GetDC(hwndBackground);
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            COLORREF colour = GetPixel(dc, x, y);
            // The same row-by-row layout that WritePngFile reads: at width 640, pixel x 10, y 2
            // starts at (2 * 640 + 10) * 3 = 3870.
            uint8_t *p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = GetRValue(colour);
            p[1] = GetGValue(colour);
            p[2] = GetBValue(colour);
        }
    ReleaseDC(hwndBackground, dc);
    // The pixels are already copied into rgb, so the window and its platform are no longer needed
    // for writing the file.
    PlatformShutdown();
    WritePng(output, force, width, height, rgb);
    if (!options.Has("quiet"))
        std::printf("%s: %dx%d client area of a %s screen (a %s installer)\n",
                    EscapeControls(output).c_str(), width, height, screen.c_str(),
                    in.target.c_str());
    return EXIT_OK;
}
