/*
 * Picks cut offsets greedily, each as far along as the volume size allows, and finds a stream's
 * volume by counting the cuts at or before its offset.
 */
#include "volume_plan.h"

#include <algorithm>

bool PlanVolumes(const std::vector<PlannedStream> &streams, uint64_t total, uint64_t base,
                 uint64_t volumeSize, std::vector<uint64_t> &starts, std::string &problem) {
    starts.clear();
    if (volumeSize <= base) {
        problem = "--volume-size " + std::to_string(volumeSize) + " is too small: the first " +
                  "volume needs " + std::to_string(base + 1) +
                  " bytes or more (launcher, header, script and engine)";
        return false;
    }
    // Positions here are offsets from the end of stream 2; volume 1 begins
    // `base` bytes before it.
    uint64_t limit = volumeSize - base, current = 0;
    while (limit < total) {
        uint64_t cut = 0;
        for (size_t i = streams.size(); i-- > 0;) {
            const PlannedStream &s = streams[i];
            // Needs `streams` in ascending order: once one has no cut left past `current`, earlier
            // ones have none either.
            if (s.dataEnd <= current + 1)
                break;
            // With packed data from 100 to 200 and a limit of 250 the cut is 199, so the last
            // packed byte moves on with the framing after it.
            uint64_t candidate = std::min(limit, s.dataEnd - 1);
            if (candidate > s.dataStart && candidate > current) {
                cut = candidate;
                break;
            }
        }
        if (cut == 0) {
            problem = "--volume-size " + std::to_string(volumeSize) +
                      " leaves no place to cut inside a file's packed data";
            return false;
        }
        starts.push_back(cut);
        current = cut;
        // Only volume 1 carries the `base` bytes.
        limit = cut + volumeSize;
    }
    return true;
}

uint32_t VolumeOfOffset(const std::vector<uint64_t> &starts, uint64_t offset) {
    uint32_t volume = 1;
    // With a start at 199, offset 198 gives volume 1 and 199 gives volume 2.
    for (uint64_t start : starts)
        if (offset >= start)
            ++volume;
    return volume;
}
