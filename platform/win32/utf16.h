// Text between the product's UTF-8 and the system's UTF-16, for the wide
// calls of the engine and its safe tree on Windows.
#ifndef PLATFORM_WIN32_UTF16_H
#define PLATFORM_WIN32_UTF16_H

#include <string>
#include <string_view>

#include "windows.h"

// `text` as UTF-16; `codePage` says what it is in (UTF-8 unless told). A
// byte that is not of it becomes U+FFFD.
std::wstring Utf16Of(std::string_view text, UINT codePage = CP_UTF8);
// UTF-16 as UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8Of(std::wstring_view text);

#endif
