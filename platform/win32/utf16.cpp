// Text between UTF-8 and UTF-16 (see utf16.h).
#include "utf16.h"

// Measures with a first call that has no buffer, then converts into a string of exactly that
// length.
std::wstring Utf16Of(std::string_view text, UINT codePage) {
    if (text.empty())
        return std::wstring();
    // The explicit size, not -1, keeps a terminator out of the count; a failure gives 0 and so an
    // empty result.
    int length =
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                            length);
    return wide;
}

std::string Utf8Of(std::wstring_view text) {
    // The system call fails on a length of 0, so empty text never reaches it.
    if (text.empty())
        return std::string();
    // The result counts bytes, not units: U+20AC is one unit but three bytes.
    int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                     nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(length > 0 ? length : 0), '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                            length, nullptr, nullptr);
    return narrow;
}
