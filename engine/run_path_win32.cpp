// The installed program's full path on Windows: the system's own reading of
// a relative or drive-relative target, backslashes throughout.
#include "run_path.h"

#include "windows.h"

std::string InstalledProgramPath(const std::string &target, const std::string &name) {
    std::string path = target + "\\" + name;
    for (char &c : path)
        if (c == '/')
            c = '\\';
    wchar_t full[MAX_PATH];
    const DWORD length = GetFullPathNameW(Utf16Of(path).c_str(), MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH)
        return std::string();
    return Utf8Of({full, length});
}
