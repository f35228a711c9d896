// Before anything is written: does the install fit on the target's file
// system? Counted from the script, so that a disk that is too small is
// refused at once rather than filled and rolled back.
#include <cinttypes>

#include "engine_state.h"
#include "space_measure.h"
#include "text_format.h"

namespace {

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::string Figure(uint64_t bytes) {
    return Formatted("%.1f MB (%" PRIu64 " bytes)", static_cast<double>(bytes) / 1e6, bytes);
}

} // namespace

int16_t CheckFreeSpace(const std::string &target, std::string &error) {
    uint64_t block = 0, available = 0;
    if (!MeasureFreeSpace(target, block, available))
        return RESULT_INSTALLED; // nothing to measure: writing will tell
    // Each file takes whole blocks, and each folder at least one.
    uint64_t needed = 0;
    ForEachFile(engineRun.script, [&](const ScriptFile &f) {
        needed = SaturatingAdd(needed, SaturatingAdd(f.size, (block - f.size % block) % block));
        return true;
    });
    for (size_t i = 0; i < engineRun.script.dirs.size(); ++i)
        needed = SaturatingAdd(needed, block);
    std::string need = Figure(needed), free = Figure(available);
    Log(Formatted("space: the install needs %s, %s free", need.c_str(), free.c_str()));
    if (needed <= available)
        return RESULT_INSTALLED;
    Format(error, "not enough space for \"%s\": the install needs %s, its file system has %s free",
           target.c_str(), need.c_str(), free.c_str());
    return RESULT_WRITE_FAILED;
}
