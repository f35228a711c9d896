// Resolving the script's default folder (rule in default_dir.h).
#include "default_dir.h"

#include <cstdlib>
#include <unistd.h>

#include "text_format.h"

const char DEFAULT_FOLDER_RULE[] = "a relative default folder goes under /opt for root and under "
                                   "$HOME/.local/opt for other users; ~/ stands for $HOME";

namespace {

bool StartsInHome(std::string_view dir) {
    return dir == "~" || dir.starts_with("~/");
}

std::string Join(std::string_view base, std::string_view rest) {
    std::string path(base);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    while (rest.starts_with('/'))
        rest.remove_prefix(1);
    if (!rest.empty() && path != "/")
        path += '/';
    path.append(rest);
    return path;
}

} // namespace

bool IsRelativeDefaultFolder(std::string_view defaultDir) {
    return !defaultDir.empty() && !defaultDir.starts_with('/') && !StartsInHome(defaultDir);
}

bool ResolveDefaultFolderFor(std::string_view defaultDir, const char *home, bool root,
                             std::string &folder, std::string &error) {
    if (defaultDir.empty()) {
        error = "the installer names no default folder: give /D=folder";
        return false;
    }
    if (defaultDir.starts_with('/')) {
        folder = std::string(defaultDir);
        return true;
    }
    bool inHome = StartsInHome(defaultDir);
    if (!inHome && root) {
        folder = Join("/opt", defaultDir);
        return true;
    }
    if (home == nullptr || home[0] != '/') {
        error =
            Formatted("\"%.*s\" needs $HOME, which is %s: give /D=folder", int(defaultDir.size()),
                      defaultDir.data(), home ? "not an absolute path" : "not set");
        return false;
    }
    folder = inHome ? Join(home, defaultDir.substr(1)) : Join(Join(home, ".local/opt"), defaultDir);
    return true;
}

bool ResolveDefaultFolder(std::string_view defaultDir, std::string &folder, std::string &error) {
    return ResolveDefaultFolderFor(defaultDir, std::getenv("HOME"), geteuid() == 0, folder, error);
}

bool ExpandHomeFolder(std::string_view folder, std::string &expanded, std::string &error) {
    if (StartsInHome(folder))
        return ResolveDefaultFolder(folder, expanded, error);
    expanded = std::string(folder);
    return true;
}
