// Where an installer is cut into volumes.
//
// Volume 1 holds the launcher, the header and streams 1 and 2 whole; a cut
// falls only strictly inside a file stream's packed data, so that framing
// (a ZIP local header, a plain stream's trailing CRC-32) always lies in the
// volume that holds its neighbouring packed bytes: the extractor reads
// framing without a disk prompt.
#ifndef TOOLS_VOLUME_PLAN_H
#define TOOLS_VOLUME_PLAN_H

#include <cstdint>
#include <string>
#include <vector>

// A file stream, in offsets counted from the end of stream 2.
struct PlannedStream {
    uint64_t start;     // first byte of its framing
    uint64_t dataStart; // first packed byte
    uint64_t dataEnd;   // one past the last packed byte
};

// Cuts streams of `total` bytes behind `base` bytes (launcher to the end of
// stream 2) into volumes of at most `volumeSize` bytes; `starts` receives the
// start of volume 2, 3, ... as offsets from the end of stream 2. False with
// `problem` when the size leaves no room.
bool PlanVolumes(const std::vector<PlannedStream> &streams, uint64_t total, uint64_t base,
                 uint64_t volumeSize, std::vector<uint64_t> &starts, std::string &problem);

// The volume (1-based) that holds the stream beginning at `offset`.
uint32_t VolumeOfOffset(const std::vector<uint64_t> &starts, uint64_t offset);

#endif
