// The last part of a path, and that part without its extension: the default
// names of outputs and the file names of volumes moved elsewhere.
#include "commands.h"

std::string BaseName(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string StemName(const std::string &path) {
    std::string base = BaseName(path);
    size_t dot = base.rfind('.');
    return dot != std::string::npos && dot > 0 ? base.substr(0, dot) : base;
}
