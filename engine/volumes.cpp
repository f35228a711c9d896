// The further volumes of a payload and the engine's DiskPrompt.
//
// Volume 1 is the installer itself; volume N (N >= 2) is NAME.N in /VOLDIR=
// or beside it, holding the payload's next bytes with no header. The
// reader's readPos counts positions in the volumes taken end to end, and
// readBias is the start of the current volume, so readPos - readBias is the
// offset in the open volume file.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cancel_signals.h"
#include "engine_state.h"
#include "text_escape.h"
#include "text_format.h"
#include "windows.h"

ENGINE_EXPORT uint16_t DiskPrompt(uint32_t packedRemaining, uint16_t failedReadSize);

namespace {

// Volume N's file beside the installer, or in `folder`.
std::string VolumePath(uint32_t volume, const std::string &folder) {
    const std::string &installer = engineRun.installerPath;
    if (volume == 1 || folder.empty())
        return volume == 1 ? installer : VolumeFileName(installer, volume);
    size_t slash = installer.find_last_of("/\\"); // either separator on Windows
    const char *base = installer.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    return VolumeFileName(Formatted("%s/%s", folder.c_str(), base), volume);
}

// The launcher's own hPayload: volume 1, never closed here.
HFILE installerHandle = HFILE_ERROR;

// Notes a volume longer than its record: its bytes past the recorded end
// would be read as the next volume's.
void MeasureVolume(uint32_t volume, uint64_t size) {
    if (volume < VolumeCount() && size > VolumeStart(volume + 1) - VolumeStart(volume) &&
        engineRun.longVolume == 0) {
        engineRun.longVolume = volume;
        engineRun.longVolumeSize = size;
    }
}

// Opens a further volume for reading. Only a regular file is one: the open
// does not wait (a FIFO or a device named like a volume would block it), and
// what it opened is judged by its descriptor. HFILE_ERROR with what is wrong
// in `problem`.
HFILE OpenVolume(uint32_t volume, const std::string &path, std::string &problem, bool &missing) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    int code = errno, flags = -1;
    const char *what = "cannot be opened"; // with the system's reason, `code`
    struct stat info;
    missing = fd < 0 && code == ENOENT;
    if (fd < 0) {
        if (missing) {
            what = "is missing";
            code = 0;
        }
    } else if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        what = "is not a regular file";
        code = 0;
    } else if (fd > INT16_MAX) { // the handle is the descriptor, and must fit the 16-bit HFILE
        code = EMFILE;
    } else if ((flags = fcntl(fd, F_GETFL)) < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        code = errno;
    } else {
        MeasureVolume(volume, uint64_t(info.st_size));
        return VolumeHandle(fd);
    }
    if (fd >= 0)
        close(fd);
    Format(problem, "Volume %" PRIu32 " %s: %s%s%s", volume, what, path.c_str(), code ? ": " : "",
           code ? std::strerror(code) : "");
    return HFILE_ERROR;
}

// Opens volume N from /VOLDIR= when given, and from beside the installer
// when it is not there: volumes may be moved one by one.
HFILE OpenVolumeWherever(uint32_t volume, std::string &problem) {
    bool missing = false;
    std::string beside = VolumePath(volume, std::string());
    if (engineRun.volumeDir.empty())
        return OpenVolume(volume, beside, problem, missing);
    HFILE file = OpenVolume(volume, VolumePath(volume, engineRun.volumeDir), problem, missing);
    if (file != HFILE_ERROR || !missing)
        return file;
    std::string besideProblem;
    file = OpenVolume(volume, beside, besideProblem, missing);
    if (file == HFILE_ERROR)
        problem = missing ? Formatted("%s, nor beside the installer (%s)", problem.c_str(),
                                      beside.c_str())
                          : besideProblem;
    return file;
}

} // namespace

void BeginVolumes() {
    installerHandle = engineRun.context->hPayload;
    engineRun.currentVolume = 1;
    engineRun.longVolume = 0;
    if (VolumeCount() > 1) {
        LONG at = _llseek(installerHandle, 0, SEEK_CUR),
             end = _llseek(installerHandle, 0, SEEK_END);
        _llseek(installerHandle, at, SEEK_SET);
        if (at >= 0 && end >= 0)
            MeasureVolume(1, uint64_t(end));
    }
}

bool CrossesLongVolume(uint64_t start, uint64_t end) {
    uint32_t v = engineRun.longVolume;
    if (v == 0 || start >= VolumeStart(v + 1) || end <= VolumeStart(v + 1))
        return false;
    Format(engineRun.volumeProblem,
           "volume %" PRIu32 " holds %" PRIu64 " bytes, more than the %" PRIu32
           " that the installer records (a volume of another build, or damaged)",
           v, engineRun.longVolumeSize, VolumeStart(v + 1) - VolumeStart(v));
    return true;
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
        std::string text;
        while ((next = OpenVolumeWherever(volume, text)) == HFILE_ERROR) {
            if (ctx->silent) {
                engineRun.volumeProblem = text;
                return false;
            }
            std::string ask =
                Formatted("%s. Make it available and choose Retry.", EscapeControls(text).c_str());
            PaintNow();
            if (MessageBoxUnlessSignalled(ctx->hwndMain, ask.c_str(), Caption(),
                                          MB_RETRYCANCEL | MB_ICONEXCLAMATION) != IDRETRY) {
                engineRun.volumeProblem = text.append(" (the prompt was cancelled)");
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
    if (CrossesLongVolume(ctx->readPos, uint64_t(ctx->readPos) + packedRemaining)) {
        engineRun.volumeLonger = true;
        ctx->abortFlag = 1;
        return 1;
    }
    return 0;
}
