// Text for the window on Windows: the seam draws UTF-8 through the system's
// wide calls, so the text stays UTF-8; the command line and the system's
// narrow calls come in the ANSI code page.
#include "window_text.h"

#include "text_escape.h"
#include "windows.h"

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
    const int size = static_cast<int>(argument.size());
    if (size == 0)
        return std::string();
    std::wstring wide(argument.size(), L'\0');
    const int units = MultiByteToWideChar(CP_ACP, 0, argument.data(), size, wide.data(), size);
    std::string out(static_cast<size_t>(units > 0 ? units : 0) * 3, '\0');
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, out.data(),
                                          static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(bytes > 0 ? static_cast<size_t>(bytes) : 0);
    return out;
}
