// The further volumes of a payload and the engine's DiskPrompt.
//
// Volume 1 is the installer itself; volume N (N >= 2) is NAME.N beside it
// (or in /VOLDIR=), holding the payload's next bytes with no header. The
// reader's readPos counts positions in the volumes taken end to end, and
// readBias is the start of the current volume, so readPos - readBias is the
// offset in the open volume file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine_state.h"
#include "text_escape.h"
#include "windows.h"

extern "C" __attribute__((visibility("default"))) uint16_t DiskPrompt(uint32_t packedRemaining,
                                                                      uint16_t failedReadSize);

namespace {

std::string VolumePath(uint32_t volume) {
    if (volume == 1)
        return engineRun.installerPath;
    std::string name = engineRun.installerPath;
    if (!engineRun.volumeDir.empty()) {
        size_t slash = name.find_last_of("/\\"); // either separator on Windows
        name = engineRun.volumeDir + "/" +
               (slash == std::string::npos ? name : name.substr(slash + 1));
    }
    return VolumeFileName(name, volume);
}

// The launcher's own hPayload: volume 1, never closed here.
HFILE installerHandle = HFILE_ERROR;

// Opens a further volume for reading. Only a regular file is one: the open
// does not wait (a FIFO or a device named like a volume would block it), and
// what it opened is judged by its descriptor. HFILE_ERROR with what is wrong
// in `problem`.
HFILE OpenVolume(uint32_t volume, const std::string &path, std::string &problem) {
    std::string name = "Volume " + std::to_string(volume);
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        int code = errno;
        problem = code == ENOENT ? name + " is missing: " + path
                                 : name + " cannot be opened: " + path + ": " + std::strerror(code);
        return HFILE_ERROR;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        problem = name + " is not a regular file: " + path;
        return HFILE_ERROR;
    }
    // The handle is the descriptor, and must fit the 16-bit HFILE.
    int flags = fcntl(fd, F_GETFL);
    if (fd > INT16_MAX || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        int code = fd > INT16_MAX ? EMFILE : errno;
        close(fd);
        problem = name + " cannot be opened: " + path + ": " + std::strerror(code);
        return HFILE_ERROR;
    }
    return VolumeHandle(fd);
}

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
        std::string path = VolumePath(volume), text;
        while ((next = OpenVolume(volume, path, text)) == HFILE_ERROR) {
            if (ctx->silent) {
                engineRun.volumeProblem = text;
                return false;
            }
            std::string ask = EscapeControls(text) + ". Make it available and choose Retry.";
            PaintNow();
            if (MessageBox(ctx->hwndMain, ask.c_str(), Caption(),
                           MB_RETRYCANCEL | MB_ICONEXCLAMATION) != IDRETRY) {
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
