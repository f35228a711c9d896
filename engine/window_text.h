// Text for the installer's window: the script's names are UTF-8, and the
// window draws one byte a character in the display's own character set.
#ifndef ENGINE_WINDOW_TEXT_H
#define ENGINE_WINDOW_TEXT_H

#include <string>
#include <string_view>

// UTF-8 text in the character set the window draws: Windows ANSI (code page
// 1252, the system font's set) on POSIX, the system's ANSI code page on
// Windows. A character that set lacks, and a byte that is not UTF-8, become
// '?', one for each character.
std::string WindowText(std::string_view utf8);

// A command-line argument (a folder of /D=) as UTF-8: on POSIX the arguments
// are UTF-8 already; on Windows they come in the ANSI code page.
std::string Utf8OfArgument(std::string_view argument);

#endif
