// The further volumes of a payload and the engine's DiskPrompt.
//
// Volume 1 is the installer itself; volume N (N >= 2) is NAME.N beside it
// (or in /VOLDIR=), holding the payload's next bytes with no header. The
// reader's readPos counts positions in the volumes taken end to end, and
// readBias is the start of the current volume, so readPos - readBias is the
// offset in the open volume file.
#include <cstdio>

#include "engine_state.h"
#include "windows.h"

extern "C" __attribute__((visibility("default"))) uint16_t DiskPrompt(uint32_t packedRemaining,
                                                                      uint16_t failedReadSize);

namespace {

std::string VolumePath(uint32_t volume) {
    if (volume == 1)
        return engineRun.installerPath;
    std::string name = engineRun.installerPath;
    if (!engineRun.volumeDir.empty()) {
        size_t slash = name.rfind('/');
        name = engineRun.volumeDir + "/" +
               (slash == std::string::npos ? name : name.substr(slash + 1));
    }
    return VolumeFileName(name, volume);
}

// The launcher's own hPayload: volume 1, never closed here.
HFILE installerHandle = HFILE_ERROR;

} // namespace

void BeginVolumes() {
    installerHandle = engineRun.context->hPayload;
    engineRun.currentVolume = 1;
}

void EndVolumes() {
    InstallContext *ctx = engineRun.context;
    if (ctx->hPayload != installerHandle)
        _lclose(ctx->hPayload);
    ctx->hPayload = installerHandle;
    ctx->readBias = 0;
}

uint32_t VolumeCount() {
    return static_cast<uint32_t>(engineRun.script.volumeStarts.size()) + 1;
}

uint32_t VolumeStart(uint32_t volume) {
    return volume <= 1 ? 0 : engineRun.streamBase + engineRun.script.volumeStarts[volume - 2];
}

bool SwitchToVolume(uint32_t volume) {
    InstallContext *ctx = engineRun.context;
    if (volume == engineRun.currentVolume)
        return true;
    HFILE next = installerHandle;
    if (volume != 1) {
        std::string path = VolumePath(volume);
        while ((next = _lopen(path.c_str(), OF_READ)) == HFILE_ERROR) {
            std::string text = "Volume " + std::to_string(volume) + " is missing: " + path;
            if (ctx->silent) {
                engineRun.volumeProblem = text;
                return false;
            }
            if (MessageBox(ctx->hwndMain, (text + ". Make it available and choose Retry.").c_str(),
                           Caption(), MB_RETRYCANCEL | MB_ICONEXCLAMATION) != IDRETRY) {
                engineRun.volumeProblem = text + " (the prompt was cancelled)";
                return false;
            }
        }
    }
    if (ctx->hPayload != installerHandle)
        _lclose(ctx->hPayload);
    ctx->hPayload = next;
    ctx->readBias = VolumeStart(volume);
    engineRun.currentVolume = volume;
    return true;
}

// The reader found nothing more in the open volume. With bytes still needed
// the stream goes on in the next volume; with none, the decoder is looking
// past the stream's end and gets nothing.
uint16_t DiskPrompt(uint32_t packedRemaining, uint16_t failedReadSize) {
    (void)failedReadSize;
    InstallContext *ctx = engineRun.context;
    if (packedRemaining == 0) {
        if (++engineRun.lookAheadPrompts > PAYLOAD_LOOKAHEAD_LIMIT) {
            engineRun.lookAheadAborted = true;
            ctx->abortFlag = 1;
        }
        return 1;
    }
    uint32_t next = engineRun.currentVolume + 1;
    // A read that stops before the volume's recorded end is a short or
    // unreadable volume, not a change of disk.
    if (next > VolumeCount() || ctx->readPos != VolumeStart(next)) {
        engineRun.volumeTruncated = true;
        ctx->abortFlag = 1;
        return 1;
    }
    if (!SwitchToVolume(next)) {
        engineRun.volumeMissing = true;
        ctx->abortFlag = 1;
        return 1;
    }
    return 0;
}
