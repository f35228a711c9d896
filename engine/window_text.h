// Text for the installer's window: the script's names are UTF-8, and the
// window draws one byte a character in the display's own character set.
#ifndef ENGINE_WINDOW_TEXT_H
#define ENGINE_WINDOW_TEXT_H

#include <string>
#include <string_view>

// UTF-8 text as the window draws it: in Windows ANSI (code page 1252, the
// system font's set) on POSIX, a character that set lacks as '?'; as UTF-8 on
// Windows, whose seam draws it through the system's wide calls. A byte that
// is not UTF-8 becomes '?', one for each byte.
std::string WindowText(std::string_view utf8);

// A command-line argument or a path of the system's narrow calls (a folder
// of /D=, the installer's own path) as UTF-8, the engine's text throughout:
// on POSIX they are UTF-8 already; on Windows they come in the ANSI code
// page, and the engine's Windows calls take them back as UTF-8.
std::string Utf8OfArgument(std::string_view argument);

#endif
