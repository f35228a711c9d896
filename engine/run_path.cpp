// The installed program's full path on POSIX hosts.
#include "run_path.h"

#include <unistd.h>

std::string InstalledProgramPath(const std::string &target, const std::string &name) {
    std::string path = target + "/" + name;
    if (!target.empty() && target[0] == '/')
        return path;
    char here[4096];
    if (getcwd(here, sizeof here) == nullptr)
        return std::string();
    return std::string(here) + "/" + path;
}
