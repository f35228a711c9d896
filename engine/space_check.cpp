// Before anything is written: does the install fit on the target's file
// system? Counted from the script, so that a disk that is too small is
// refused at once rather than filled and rolled back.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <sys/statvfs.h>
#include <unistd.h>

#include "engine_state.h"

namespace {

// The nearest folder on the way to `target` that exists (the target itself
// when it does): the file system the install will land on.
bool StatNearestFolder(std::string path, struct statvfs &info) {
    while (statvfs(path.c_str(), &info) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            return false;
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        if (path == "/" || path == ".")
            return false;
        size_t slash = path.rfind('/');
        path = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    }
    return true;
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::string Figure(uint64_t bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f MB (%" PRIu64 " bytes)",
                  static_cast<double>(bytes) / 1e6, bytes);
    return text;
}

} // namespace

int16_t CheckFreeSpace(const std::string &target, std::string &error) {
    struct statvfs info;
    if (!StatNearestFolder(target, info))
        return RESULT_INSTALLED; // nothing to measure: writing will tell
    uint64_t block = info.f_frsize ? info.f_frsize : info.f_bsize;
    if (block == 0)
        return RESULT_INSTALLED;
    // Each file takes whole blocks, and each folder at least one.
    uint64_t needed = 0;
    for (const ScriptFile &f : engineRun.script.files)
        needed = SaturatingAdd(needed, SaturatingAdd(f.size, (block - f.size % block) % block));
    for (size_t i = 0; i < engineRun.script.dirs.size(); ++i)
        needed = SaturatingAdd(needed, block);
    // Root may use the blocks kept back for it; anyone else only the rest.
    uint64_t freeBlocks = geteuid() == 0 ? info.f_bfree : info.f_bavail;
    uint64_t available = freeBlocks > UINT64_MAX / block ? UINT64_MAX : freeBlocks * block;
    Log("space: the install needs " + Figure(needed) + ", " + Figure(available) + " free");
    if (needed <= available)
        return RESULT_INSTALLED;
    error = "not enough space for \"" + target + "\": the install needs " + Figure(needed) +
            ", its file system has " + Figure(available) + " free";
    return RESULT_WRITE_FAILED;
}
