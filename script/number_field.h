// Numbers read from text that must fill their field exactly: the install
// script's fields and the safe tree's journal, both read as untrusted.
#ifndef ENGINE_NUMBER_FIELD_H
#define ENGINE_NUMBER_FIELD_H

#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

// Digits of `base` (letters in either case past 9) that fill `field` exactly,
// as a number of at most `limit`.
inline bool ParseDigits(std::string_view field, unsigned base, uint64_t limit, uint64_t &value) {
    if (field.empty())
        return false;
    value = 0;
    for (char c : field) {
        unsigned digit = c >= '0' && c <= '9'   ? unsigned(c - '0')
                         : c >= 'a' && c <= 'z' ? unsigned(c - 'a' + 10)
                         : c >= 'A' && c <= 'Z' ? unsigned(c - 'A' + 10)
                                                : base;
        if (digit >= base || value > (limit - digit) / base)
            return false;
        value = value * base + digit;
    }
    return true;
}

// One number that must fill `field` exactly: digits of `base`, after a '-'
// for a signed T; nothing else (no '+', no spaces), and within T's range.
template <typename T> bool ParseNumber(std::string_view field, T &value, unsigned base = 10) {
    bool negative = std::is_signed_v<T> && field.starts_with('-');
    if (negative)
        field.remove_prefix(1);
    uint64_t limit = uint64_t(std::numeric_limits<T>::max()) + negative, magnitude = 0;
    if (!ParseDigits(field, base, limit, magnitude))
        return false;
    // Taken modulo 2^N: the magnitude of T's least value becomes that value.
    value = static_cast<T>(negative ? 0 - magnitude : magnitude);
    return true;
}

#endif
