// Text for the window on Windows: the seam draws UTF-8 through the system's
// wide calls, so the text stays UTF-8; the command line and the system's
// narrow calls come in the ANSI code page.
#include "window_text.h"

#include "text_escape.h"
#include "utf16.h"

std::string WindowText(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t at = 0; at < utf8.size();) {
        const size_t length = Utf8SequenceLength(utf8, at);
        if (length == 0) {
            out += '?';
            ++at;
        } else {
            out.append(utf8, at, length);
            at += length;
        }
    }
    return out;
}

std::string Utf8OfArgument(std::string_view argument) {
    return Utf8Of(Utf16Of(argument, CP_ACP));
}
