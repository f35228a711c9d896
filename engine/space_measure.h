// What the target's file system has free, for the space check: measured on
// the nearest folder on the way to the target that exists (the target itself
// when it does). One file per host: space_measure.cpp, space_measure_win32.cpp.
#ifndef ENGINE_SPACE_MEASURE_H
#define ENGINE_SPACE_MEASURE_H

#include <cstdint>
#include <string>

// The allocation unit and the bytes this process may still use; false when
// there is nothing to measure.
bool MeasureFreeSpace(const std::string &target, uint64_t &block, uint64_t &available);

#endif
