// The installed program's full path on Windows: the system's own reading of
// a relative or drive-relative target, backslashes throughout.
#include "run_path.h"

#include "windows.h"

std::string InstalledProgramPath(const std::string &target, const std::string &name) {
    std::string path = target + "\\" + name;
    for (char &c : path)
        if (c == '/')
            c = '\\';
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    if (length == 0 || length >= sizeof full)
        return std::string();
    return std::string(full, length);
}
