// UTF-8 to the system's ANSI code page, which the window's TextOut draws.
#include "window_text.h"

#include "windows.h"

namespace {

// `text` from one code page to another through UTF-16; what `to` lacks
// becomes '?' (no best fit: never a look-alike that means something else).
std::string Convert(std::string_view text, UINT from, UINT to) {
    const int size = static_cast<int>(text.size());
    if (size == 0)
        return std::string();
    // A byte that is not of `from` becomes U+FFFD, which no ANSI code page has.
    std::wstring wide(text.size(), L'\0');
    const int units = MultiByteToWideChar(from, 0, text.data(), size, wide.data(), size);
    if (units <= 0)
        return std::string(text.size(), '?');
    const bool utf8 = to == CP_UTF8; // takes no replacement nor flags
    const int room = units * 3;      // UTF-8 takes at most three bytes a unit
    std::string out(static_cast<size_t>(room), '\0');
    const int bytes = WideCharToMultiByte(to, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, wide.data(), units,
                                          out.data(), room, utf8 ? nullptr : "?", nullptr);
    out.resize(bytes > 0 ? static_cast<size_t>(bytes) : 0);
    return out;
}

} // namespace

std::string WindowText(std::string_view utf8) {
    return Convert(utf8, CP_UTF8, GetACP());
}

std::string Utf8OfArgument(std::string_view argument) {
    return Convert(argument, GetACP(), CP_UTF8);
}
