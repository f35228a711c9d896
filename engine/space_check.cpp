// Before anything is written: does the install fit on the target's file
// system? Counted from the script, so that a disk that is too small is
// refused at once rather than filled and rolled back.
#include <cinttypes>
#include <cstdio>

#include "engine_state.h"
#include "space_measure.h"

namespace {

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
    uint64_t block = 0, available = 0;
    if (!MeasureFreeSpace(target, block, available))
        return RESULT_INSTALLED; // nothing to measure: writing will tell
    // Each file takes whole blocks, and each folder at least one.
    uint64_t needed = 0;
    for (const ScriptFile &f : engineRun.script.files)
        needed = SaturatingAdd(needed, SaturatingAdd(f.size, (block - f.size % block) % block));
    for (size_t i = 0; i < engineRun.script.dirs.size(); ++i)
        needed = SaturatingAdd(needed, block);
    Log("space: the install needs " + Figure(needed) + ", " + Figure(available) + " free");
    if (needed <= available)
        return RESULT_INSTALLED;
    error = "not enough space for \"" + target + "\": the install needs " + Figure(needed) +
            ", its file system has " + Figure(available) + " free";
    return RESULT_WRITE_FAILED;
}
