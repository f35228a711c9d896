// Start-menu shortcuts' files (shell_link_win32.cpp).
#ifndef ENGINE_SHELL_LINK_WIN32_H
#define ENGINE_SHELL_LINK_WIN32_H

#include <string>

// The bytes of a shell link to `program` (a full path, "C:\..."), started
// in `folder`.
std::string ShortcutBytes(const std::wstring &program, const std::wstring &folder);

#endif
