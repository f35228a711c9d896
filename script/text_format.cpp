#include "text_format.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Printed into a buffer on the stack first, so the arguments may point into
// `text`; empty when the format cannot be printed.
__attribute__((format(FORMATTED_AS, 2, 0))) void FormatList(std::string &text, const char *format,
                                                            va_list args) {
    char small[256];
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(small, sizeof small, format, args);
    if (length < 0) {
        text.clear();
    } else if (size_t(length) < sizeof small) {
        text.assign(small, size_t(length));
    } else {
        // Longer than the buffer on the stack: printed again into its own room.
        std::string longer(size_t(length), '\0');
        std::vsnprintf(longer.data(), size_t(length) + 1, format, again);
        text.swap(longer);
    }
    va_end(again);
}

} // namespace

std::string Formatted(const char *format, ...) {
    std::string text;
    va_list args;
    va_start(args, format);
    FormatList(text, format, args);
    va_end(args);
    return text;
}

void Format(std::string &text, const char *format, ...) {
    va_list args;
    va_start(args, format);
    FormatList(text, format, args);
    va_end(args);
}
