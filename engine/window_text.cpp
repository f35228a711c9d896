// UTF-8 to Windows ANSI (code page 1252), which the POSIX layer's system font draws.
#include "window_text.h"

#include <cstdint>

namespace {

// The code points of 0x80-0x9F in code page 1252; 0 where it has none.
constexpr uint16_t HIGH_CODES[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char AnsiOf(uint32_t code) {
    if (code < 0x80 || (code >= 0xA0 && code <= 0xFF))
        return static_cast<char>(code);
    for (int i = 0; i < 32; ++i)
        if (HIGH_CODES[i] != 0 && HIGH_CODES[i] == code)
            return static_cast<char>(0x80 + i);
    return '?';
}

// The character at `at` and its length in bytes; length 1 and no character
// (UINT32_MAX) for a byte that starts no well-formed sequence.
uint32_t Decode(std::string_view text, size_t at, size_t &length) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(at);
    length = 1;
    if (lead < 0x80)
        return lead;
    const int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (more == 0 || lead > 0xF4 || text.size() - at <= static_cast<size_t>(more))
        return UINT32_MAX;
    uint32_t code = lead & (0x3F >> more);
    for (int i = 1; i <= more; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return UINT32_MAX;
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    // The shortest form only, no surrogates, nothing past U+10FFFF.
    constexpr uint32_t LEAST[4] = {0, 0x80, 0x800, 0x10000};
    if (code < LEAST[more] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return UINT32_MAX;
    length = static_cast<size_t>(more) + 1;
    return code;
}

} // namespace

std::string WindowText(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t at = 0, length = 0; at < utf8.size(); at += length) {
        const uint32_t code = Decode(utf8, at, length);
        out += code == UINT32_MAX ? '?' : AnsiOf(code);
    }
    return out;
}

std::string Utf8OfArgument(std::string_view argument) {
    return std::string(argument);
}
