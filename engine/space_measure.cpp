// The target file system's free space through statvfs (see space_measure.h).
#include "space_measure.h"

#include <cerrno>
#include <sys/statvfs.h>
#include <unistd.h>

// Literals compared as views whose length is known where they are written:
// a view made from a plain literal is a call and a strlen at each comparison.
using std::string_view_literals::operator""sv;

namespace {

// The nearest folder on the way to `target` that exists (the target itself
// when it does): the file system the install will land on.
bool StatNearestFolder(std::string path, struct statvfs &info) {
    while (statvfs(path.c_str(), &info) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            return false;
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        if (path == "/"sv || path == "."sv)
            return false;
        size_t slash = path.rfind('/');
        path = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    }
    return true;
}

} // namespace

bool MeasureFreeSpace(const std::string &target, uint64_t &block, uint64_t &available) {
    struct statvfs info;
    if (!StatNearestFolder(target, info))
        return false;
    block = info.f_frsize ? info.f_frsize : info.f_bsize;
    if (block == 0)
        return false;
    // Root may use the blocks kept back for it; anyone else only the rest.
    uint64_t freeBlocks = geteuid() == 0 ? info.f_bfree : info.f_bavail;
    available = freeBlocks > UINT64_MAX / block ? UINT64_MAX : freeBlocks * block;
    return true;
}
