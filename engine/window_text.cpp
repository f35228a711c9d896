// UTF-8 to Windows ANSI (code page 1252), which the POSIX layer's system font draws.
#include "window_text.h"

#include <cstdint>

#include "text_escape.h"

namespace {

// The code points of 0x80-0x9F in code page 1252; 0 where it has none.
constexpr uint16_t HIGH_CODES[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char AnsiOf(char32_t code) {
    if (code < 0x80 || (code >= 0xA0 && code <= 0xFF))
        return static_cast<char>(code);
    for (int i = 0; i < 32; ++i)
        if (HIGH_CODES[i] != 0 && HIGH_CODES[i] == code)
            return static_cast<char>(0x80 + i);
    return '?';
}

} // namespace

std::string WindowText(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t at = 0, length = 0; at < utf8.size(); at += length) {
        out += AnsiOf(DecodeUtf8(utf8, at, length));
    }
    return out;
}

std::string Utf8OfArgument(std::string_view argument) {
    return std::string(argument);
}
