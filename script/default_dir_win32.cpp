// Resolving the script's default folder on Windows (the rule's shape is
// default_dir.h's, with Windows' folders):
//
//   C:\path, \\server\share\path   as it stands
//   ~, ~/path                      in %USERPROFILE%
//   path                           under %LOCALAPPDATA%\Programs: installing
//                                  for the user needs no administrator
#include <cstdlib>

#include "default_dir.h"
#include "text_format.h"

const char DEFAULT_FOLDER_RULE[] = "a relative default folder goes under "
                                   "%LOCALAPPDATA%\\Programs; ~/ stands for %USERPROFILE%";

namespace {

bool StartsInHome(std::string_view dir) {
    return dir == "~" || dir.starts_with("~/") || dir.starts_with("~\\");
}

bool IsAbsolute(std::string_view dir) {
    return dir.starts_with("\\\\") || dir.starts_with("//") ||
           (dir.size() >= 3 && dir[1] == ':' && (dir[2] == '\\' || dir[2] == '/'));
}

std::string Join(std::string_view base, std::string_view rest) {
    std::string path(base);
    while (!path.empty() && (path.back() == '\\' || path.back() == '/'))
        path.pop_back();
    while (rest.starts_with('\\') || rest.starts_with('/'))
        rest.remove_prefix(1);
    if (!rest.empty())
        path += '\\';
    path.append(rest);
    return path;
}

} // namespace

bool IsRelativeDefaultFolder(std::string_view defaultDir) {
    return !defaultDir.empty() && !IsAbsolute(defaultDir) && !StartsInHome(defaultDir);
}

// `home` stands for the user's profile; `root` for nothing on Windows.
bool ResolveDefaultFolderFor(std::string_view defaultDir, const char *home, bool root,
                             std::string &folder, std::string &error) {
    (void)root;
    if (defaultDir.empty()) {
        error = "the installer names no default folder: give /D=folder";
        return false;
    }
    if (IsAbsolute(defaultDir)) {
        folder = std::string(defaultDir);
        return true;
    }
    const bool inHome = StartsInHome(defaultDir);
    const char *base = inHome ? home : std::getenv("LOCALAPPDATA");
    if (base == nullptr || !IsAbsolute(base)) {
        error = Formatted("\"%.*s\" needs %s, which is not an absolute folder: give /D=folder",
                          int(defaultDir.size()), defaultDir.data(),
                          inHome ? "%USERPROFILE%" : "%LOCALAPPDATA%");
        return false;
    }
    folder = inHome ? Join(base, defaultDir.substr(1)) : Join(Join(base, "Programs"), defaultDir);
    return true;
}

bool ResolveDefaultFolder(std::string_view defaultDir, std::string &folder, std::string &error) {
    return ResolveDefaultFolderFor(defaultDir, std::getenv("USERPROFILE"), false, folder, error);
}

bool ExpandHomeFolder(std::string_view folder, std::string &expanded, std::string &error) {
    if (StartsInHome(folder))
        return ResolveDefaultFolder(folder, expanded, error);
    expanded = std::string(folder);
    return true;
}
