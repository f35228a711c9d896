// build, step 4: the script, the first volume's head and the volume cuts.
#include <algorithm>

#include "build_steps.h"
#include "tool_error.h"
#include "volume_plan.h"

namespace {

// Where each file's packed data lies, for the volume planner.
std::vector<PlannedStream> PlannedStreams(const std::vector<ScriptFile> &files, bool zip) {
    // A planned stream is its start, the start of its Deflate data and the end of that data, as
    // offsets in the payload behind the engine.
    std::vector<PlannedStream> planned;
    for (const ScriptFile &f : files) {
        // Zip framing puts a local header and the name before the data, so the name bin/tool adds
        // 8 bytes to the lead. Plain framing has nothing before the data but a trailer behind it,
        // which is taken off the end.
        uint32_t lead = zip ? static_cast<uint32_t>(ZIP_LOCAL_HEADER_SIZE + f.name.size()) : 0;
        uint32_t trail = zip ? 0 : static_cast<uint32_t>(PLAIN_TRAILER_SIZE);
        planned.push_back({f.offset, f.offset + lead, uint64_t(f.offset) + f.packed - trail});
    }
    return planned;
}

} // namespace

// Compresses data in one go and frames it with the CRC and size of the unpacked bytes. The name
// goes into the zip framing and, for either framing, into the error message.
std::vector<uint8_t> PackWhole(const BuildSettings &settings, int level,
                               std::span<const uint8_t> data, std::string_view zipName) {
    std::vector<uint8_t> deflated = DeflateWhole(settings.compressor, level, data);
    // Empty input still packs to a stream of some bytes, so an empty result can only mean failure.
    if (deflated.empty())
        Fail(CLASS_IO, "the compressor failed on " + std::string(zipName) + " (no memory?)");
    return FrameStream(deflated, StreamCrc(data), static_cast<uint32_t>(data.size()), settings.zip,
                       zipName);
}

Layout SettleLayout(BuildSettings &settings, const PackedFiles &packed) {
    InstallScript &script = settings.script;
    std::vector<PlannedStream> planned = PlannedStreams(script.files, settings.zip);
    Layout layout;
    layout.launcher = settings.launcher;
    layout.engineStream = packed.engineStream;

    // The script records where volumes begin; their sizes count from the file's
    // start, so the script's own length moves the first cut: repeat until the
    // script fits the room it was planned with. Past the most one volume
    // holds, the payload is cut into volumes of that size on its own.
    std::string scriptText;
    uint64_t assumedBase = 0, volumeSize = settings.volumeSize;
    for (int round = 0;; ++round) {
        // The last round's text and stream go before the next are made (at
        // 300,000 files, 44 and 15 MB).
        scriptText = std::string();
        layout.scriptStream = std::vector<uint8_t>();
        scriptText = WriteInstallScript(script);
        layout.scriptStream = PackWhole(
            settings, settings.level,
            std::span(reinterpret_cast<const uint8_t *>(scriptText.data()), scriptText.size()),
            "install.script");
        uint64_t base = layout.launcher.size() + PAYLOAD_HEADER_SIZE + layout.scriptStream.size() +
                        layout.engineStream.size();
        if (base + packed.size > UINT32_MAX)
            Fail(CLASS_USAGE, "the installer would pass 4 GiB, which its reader cannot address");
        if (!settings.volumeSize && base + packed.size > VOLUME_LIMIT)
            volumeSize = VOLUME_LIMIT;
        if (round > 0 && base <= assumedBase)
            break;
        assumedBase = std::max(assumedBase, base);
        std::string problem;
        std::vector<uint64_t> starts;
        if (volumeSize &&
            !PlanVolumes(planned, packed.size, assumedBase, volumeSize, starts, problem))
            Fail(CLASS_USAGE, problem);
        script.volumeStarts.assign(starts.begin(), starts.end());
        for (ScriptFile &f : script.files)
            f.volume = VolumeOfOffset(starts, f.offset);
        if (round > 20)
            Fail(CLASS_USAGE, "the volume layout does not settle; try another --volume-size");
    }

    PayloadHeader &header = settings.header;
    header.scriptSize = static_cast<uint32_t>(scriptText.size());
    header.scriptPacked = static_cast<uint32_t>(layout.scriptStream.size());
    header.enginePacked = static_cast<uint32_t>(layout.engineStream.size());
    layout.base = layout.launcher.size() + PAYLOAD_HEADER_SIZE + layout.scriptStream.size() +
                  layout.engineStream.size();
    if (!WritePayloadSlot(layout.launcher, static_cast<uint32_t>(layout.launcher.size())))
        Fail(CLASS_NOT_INSTALLER, "cannot set the launcher's payload slot");
    layout.header = EncodePayloadHeader(header);
    for (uint32_t start : script.volumeStarts)
        layout.cuts.push_back(layout.base + start);
    if (volumeSize && !settings.volumeSize)
        Warn("the installer's " + std::to_string(layout.base + packed.size) +
             " bytes pass 2 GiB - 1, the most one volume holds: written as " +
             std::to_string(layout.cuts.size() + 1) + " volumes (" + settings.out + ", " +
             settings.out + ".2, ...) of at most " + std::to_string(VOLUME_LIMIT) +
             " bytes; ship them together");
    return layout;
}
