#include "text_format.h"

#include <cstdarg>
#include <cstdio>

std::string Formatted(const char *format, ...) {
    char small[256];
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string text;
    if (length < 0) {
        va_end(again);
        return text;
    }
    if (size_t(length) < sizeof small) {
        text.assign(small, size_t(length));
    } else {
        // Longer than the buffer on the stack: printed again into its own room.
        text.resize(size_t(length));
        std::vsnprintf(text.data(), size_t(length) + 1, format, again);
    }
    va_end(again);
    return text;
}
