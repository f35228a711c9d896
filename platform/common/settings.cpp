// The layer's environment settings, parsed once into one record.
#include "settings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Turns the INSTKIT_ environment variables into one static record that the rest of the layer reads
// through a const pointer. SettingsLoad runs one loader per setting or group; each puts its
// default in place, then replaces it only with a value that passes its checks, and a rejected
// value is reported on standard error. The text parsers are shared and strict, and they hand
// failure back for the loaders to report. GetSettings loads on first use, so callers need no
// set-up call, and a later SettingsLoad rewrites the same record in place.
Settings settings;
bool loaded = false;

// The value is printed by length because a list item is a slice of the variable with no terminator
// of its own.
void Complain(const char *name, std::string_view value, const char *what) {
    std::fprintf(stderr, "instkit: %s=%.*s: %s; ignored\n", name, (int)value.size(), value.data(),
                 what);
}

// A whole decimal or hex (radix 16) number, nothing else around it: no
// sign, space or 0x. At most 16 digits, which always fit 64 bits.
bool ParseNumber(std::string_view text, int radix, unsigned long max, unsigned long *out) {
    if (text.empty() || text.size() > 16)
        return false;
    uint64_t value = 0;
    for (char c : text) {
        // Setting bit 0x20 folds A-F onto a-f. Anything that is no digit becomes `radix` itself,
        // which the test below rejects; in radix 10 the letters fail there too, as 10 or more.
        const char lower = char(c | 0x20);
        const int digit = c >= '0' && c <= '9'           ? c - '0'
                          : lower >= 'a' && lower <= 'f' ? lower - 'a' + 10
                                                         : radix;
        if (digit >= radix)
            return false;
        value = value * unsigned(radix) + unsigned(digit);
    }
    // Checking only now is sound because 16 digits cannot wrap 64 bits. `out` stays untouched on
    // failure.
    if (value > max)
        return false;
    *out = (unsigned long)value;
    return true;
}

// Three numbers with `separator` between them ("640x480x8", "112:F060:0"),
// each within its own maximum.
bool ParseThree(std::string_view text, char separator, int radix, const unsigned long (&max)[3],
                unsigned long (&out)[3]) {
    for (int i = 0; i < 3; i++) {
        // The last number takes all the remaining text, so a fourth part such as "640x480x8x1"
        // fails on its separator. On failure the earlier entries of `out` may already be written.
        size_t end = i < 2 ? text.find(separator) : text.size();
        if (end == text.npos || !ParseNumber(text.substr(0, end), radix, max[i], &out[i]))
            return false;
        text.remove_prefix(i < 2 ? end + 1 : end);
    }
    return true;
}

void LoadDisplay() {
    settings.display = DISPLAY_AUTO;
    const char *value = std::getenv("INSTKIT_DISPLAY");
    if (!value || !*value || std::strcmp(value, "auto") == 0)
        return;
    if (std::strcmp(value, "headless") == 0)
        settings.display = DISPLAY_HEADLESS;
    else if (std::strcmp(value, "window") == 0)
        settings.display = DISPLAY_WINDOW;
    else
        Complain("INSTKIT_DISPLAY", value, "not auto, headless or window");
}

void LoadScreen() {
    settings.screenGiven = FALSE;
    settings.screenWidth = 640;
    settings.screenHeight = 480;
    settings.screenBits = 8;
    const char *value = std::getenv("INSTKIT_SCREEN");
    if (!value || !*value)
        return;
    std::string_view text(value);
    unsigned long size[3];
    // These name entries that are still unset; the condition below reads them only after
    // ParseThree has succeeded.
    const unsigned long &w = size[0], &h = size[1], &bits = size[2];
    // Sizes stay within what a 16-bit coordinate holds.
    if (!ParseThree(text, 'x', 10, {SCREEN_MAX_SIDE, SCREEN_MAX_SIDE, 24}, size) || w == 0 ||
        h == 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24)) {
        Complain("INSTKIT_SCREEN", text, "not WIDTHxHEIGHTxBPP (BPP 1, 4, 8, 16 or 24)");
        return;
    }
    // Two sides in range can still be too many together: 8192x4096 is exactly 33554432 and passes,
    // 8192x4097 does not.
    if (w * h > (unsigned long)SCREEN_MAX_PIXELS) {
        Complain("INSTKIT_SCREEN", text, "more than 33554432 pixels (WIDTH x HEIGHT)");
        return;
    }
    // Written only after every check, so a rejected value leaves the whole 640x480x8 default and
    // never a mix.
    settings.screenGiven = TRUE;
    settings.screenWidth = (int)w;
    settings.screenHeight = (int)h;
    settings.screenBits = (int)bits;
}

// Calls `take` with each item of a list separated by `separator`.
template <typename Take> void ForEachItem(const char *value, char separator, Take take) {
    // A missing variable gives no items. A trailing separator adds none either, but "ok,,no"
    // yields an empty item in the middle, which the callers' parsers reject.
    std::string_view text(value ? value : "");
    while (!text.empty()) {
        size_t end = text.find(separator);
        take(text.substr(0, end));
        text.remove_prefix(end == text.npos ? text.size() : end + 1);
    }
}

void LoadAnswers() {
    settings.answerCount = 0;
    ForEachItem(std::getenv("INSTKIT_MSGBOX"), ',', [](std::string_view word) {
        int answer = SettingsParseAnswer(word.data(), word.size());
        // 0 can mean failure because valid answers start at IDOK, 1. A bad word is skipped without
        // using up a slot, so later answers move up.
        if (answer == 0)
            Complain("INSTKIT_MSGBOX", word, "not an answer");
        else if (settings.answerCount == SETTINGS_MAX_ANSWERS)
            Complain("INSTKIT_MSGBOX", word, "too many answers");
        else
            settings.answers[settings.answerCount++] = answer;
    });
}

// A decimal number from `least` to `max`; `unset` when the setting is
// missing, empty or malformed (which is said as `what`).
long LoadNumber(const char *name, unsigned long least, unsigned long max, long unset,
                const char *what) {
    const char *value = std::getenv(name);
    unsigned long n = 0;
    if (!value || !*value)
        return unset;
    // Callers pass an `unset` outside the accepted range (-1 for 0 to 1023, 0 for a count from 1),
    // so a default cannot be mistaken for a given value.
    if (!ParseNumber(value, 10, max, &n) || n < least) {
        Complain(name, value, what);
        return unset;
    }
    return long(n);
}

// `out` must hold MAX_PATH bytes.
void LoadPath(const char *name, char *out) {
    out[0] = 0;
    const char *value = std::getenv(name);
    if (!value)
        return;
    // snprintf returns the full length wanted, so MAX_PATH or more means the copy was cut. The
    // cast turns a negative error into a huge number, caught here too. A cut path could name
    // another file, hence it is emptied.
    if (size_t(std::snprintf(out, MAX_PATH, "%s", value)) >= MAX_PATH) {
        out[0] = 0;
        Complain(name, value, "path too long");
    }
}

// One item: close@paint=N, or MSG:WPARAM:LPARAM@message=N (numbers in hex).
bool ParseInput(std::string_view text, InputItem *item) {
    size_t at = text.find('@');
    if (at == text.npos)
        return false;
    // For "112:F060:0@message=2", `what` becomes "112:F060:0" and `where` "message=2", later
    // trimmed to "2".
    std::string_view what = text.substr(0, at), where = text;
    where.remove_prefix(at + 1);
    unsigned long n = 0;
    if (where.starts_with("paint="))
        item->point = INPUT_AT_PAINT;
    else if (where.starts_with("message="))
        item->point = INPUT_AT_MESSAGE;
    else
        return false;
    where.remove_prefix(where.find('=') + 1);
    // Counts are 1-based, so 0 is refused.
    if (!ParseNumber(where, 10, 0xFFFFFFFFUL, &n) || n == 0)
        return false;
    item->count = (unsigned)n;
    item->close = what == "close";
    // A close item carries no message; its message fields keep the zeros the caller initialised.
    if (item->close)
        return true;
    unsigned long numbers[3];
    if (!ParseThree(what, ':', 16, {0xFFFF, 0xFFFF, 0xFFFFFFFFUL}, numbers))
        return false;
    item->message = (UINT)numbers[0];
    item->wParam = (WPARAM)numbers[1];
    item->lParam = (LPARAM)(uint32_t)numbers[2];
    return true;
}

void LoadInputs() {
    settings.inputCount = 0;
    ForEachItem(std::getenv("INSTKIT_INPUT"), ';', [](std::string_view one) {
        // A fresh item each time: ParseInput may fill part of it before failing, and only a
        // complete one is copied into the list.
        InputItem item{};
        if (!ParseInput(one, &item))
            Complain("INSTKIT_INPUT", one, "not WHAT@paint=N or WHAT@message=N");
        else if (settings.inputCount == SETTINGS_MAX_INPUTS)
            Complain("INSTKIT_INPUT", one, "too many items");
        else
            settings.inputs[settings.inputCount++] = item;
    });
}

} // namespace

extern "C" int SettingsParseAnswer(const char *word, size_t length) {
    // Arrays, not pointers: nothing to relocate when the launcher loads.
    // In the order of the answers' numbers, IDOK (1) to IDNO (7).
    static const char words[][7] = {"ok", "cancel", "abort", "retry", "ignore", "yes", "no"};
    // The loop below returns index + 1 as the answer, so "retry" at index 3 gives 4, IDRETRY. This
    // stops the build if the numbering differs.
    static_assert(IDOK == 1 && IDCANCEL == 2 && IDABORT == 3 && IDRETRY == 4 && IDIGNORE == 5 &&
                  IDYES == 6 && IDNO == 7);
    // Words match exactly, in lower case only. The caller's text needs no terminator.
    std::string_view text(word, length);
    for (int i = 0; i < IDNO; i++)
        if (text == words[i])
            return i + 1;
    unsigned long n = 0;
    if (ParseNumber(text, 10, IDNO, &n) && n >= IDOK)
        return (int)n;
    return 0;
}

extern "C" void SettingsLoad(void) {
    loaded = true;
    LoadDisplay();
    LoadScreen();
    LoadAnswers();
    settings.answerFd =
        int(LoadNumber("INSTKIT_MSGBOX_FD", 0, 1023, -1, "not a descriptor number"));
    LoadPath("INSTKIT_SCREENSHOT", settings.screenshot);
    settings.screenshotAt = unsigned(
        LoadNumber("INSTKIT_SCREENSHOT_AT", 1, 0xFFFFFFFFUL, 0, "not a paint number from 1"));
    LoadInputs();
    LoadPath("INSTKIT_SDL2", settings.sdlPath);
}

extern "C" const Settings *GetSettings(void) {
    // The returned address stays the same across reloads; only the contents change.
    if (!loaded)
        SettingsLoad();
    return &settings;
}
