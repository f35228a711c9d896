// build, steps 5 to 7: write under temporary names, verify, rename.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "build_steps.h"
#include "commands.h"
#include "installer_reader.h"
#include "tool_error.h"

namespace {

bool Exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Temporary volumes beside OUT, removed unless they were renamed into place.
struct TemporaryVolumes {
    std::vector<std::string> paths;
    bool kept = false;
    ~TemporaryVolumes() {
        if (!kept)
            for (const std::string &p : paths)
                unlink(p.c_str());
    }
};

void WriteVolumes(const std::vector<std::span<const uint8_t>> &pieces,
                  const std::vector<uint64_t> &cuts, TemporaryVolumes &temps) {
    size_t volume = 0;
    uint64_t position = 0;
    int fd = -1;
    auto openVolume = [&](size_t v) {
        if (fd >= 0 && close(fd) != 0)
            Fail(CLASS_IO, "cannot write " + temps.paths[v - 1] + ": " + std::strerror(errno));
        fd = open(temps.paths[v].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
        if (fd < 0)
            Fail(CLASS_IO, "cannot create " + temps.paths[v] + ": " + std::strerror(errno));
    };
    openVolume(0);
    for (std::span<const uint8_t> piece : pieces) {
        while (!piece.empty()) {
            CheckInterrupt();
            uint64_t room = volume < cuts.size() ? cuts[volume] - position : piece.size();
            if (room == 0) {
                openVolume(++volume);
                continue;
            }
            size_t n = static_cast<size_t>(std::min<uint64_t>(room, piece.size()));
            n = std::min<size_t>(n, 1 << 20);
            ssize_t w = write(fd, piece.data(), n);
            if (w <= 0) {
                if (w < 0 && errno == EINTR)
                    continue;
                Fail(CLASS_IO, "cannot write " + temps.paths[volume] + ": " +
                                   std::strerror(w < 0 ? errno : ENOSPC));
            }
            piece = piece.subspan(static_cast<size_t>(w));
            position += static_cast<uint64_t>(w);
        }
    }
    if (close(fd) != 0)
        Fail(CLASS_IO, "cannot write " + temps.paths[volume] + ": " + std::strerror(errno));
}

// Decodes every stream of what was written, with the product's extractor.
void VerifyWritten(const std::string &path) {
    Installer in = OpenInstaller(path, "");
    auto discard = [](const uint8_t *, uint16_t) { return true; };
    std::vector<StreamRef> streams = {in.engineStream};
    for (const ScriptFile &f : in.script.files)
        streams.push_back(in.FileStream(f));
    for (const StreamRef &s : streams) {
        StreamOutcome out = ExtractToSink(in, s, discard);
        if (!out.Ok())
            Fail(FaultClass(out.fault), "what was written does not verify: " + s.name + ": " +
                                            (out.detail.empty() ? "bad stream" : out.detail));
    }
}

} // namespace

void RefuseExistingOutput(const BuildSettings &settings) {
    if (Exists(settings.out) && !settings.force)
        Fail(CLASS_EXISTS, settings.out + " exists (give -f to replace it)");
}

void WriteInstaller(const BuildSettings &settings, const Layout &layout,
                    const std::vector<std::span<const uint8_t>> &pieces) {
    const std::string &out = settings.out;
    std::string dir = out.rfind('/') == std::string::npos ? "." : out.substr(0, out.rfind('/'));
    std::string temp = (dir == "." && out.find('/') == std::string::npos ? "" : dir + "/") + "." +
                       BaseName(out) + ".tmp" + std::to_string(getpid());
    size_t volumes = layout.cuts.size() + 1;
    TemporaryVolumes temps;
    temps.paths.push_back(temp);
    for (unsigned v = FIRST_FURTHER_VOLUME; v <= volumes; ++v)
        temps.paths.push_back(VolumeFileName(temp, v));
    for (unsigned v = FIRST_FURTHER_VOLUME; v <= volumes && !settings.force; ++v)
        if (Exists(VolumeFileName(out, v)))
            Fail(CLASS_EXISTS, VolumeFileName(out, v) + " exists (give -f to replace it)");
    WriteVolumes(pieces, layout.cuts, temps);
    VerifyWritten(temp);
    CheckInterrupt();
    for (size_t v = 0; v < volumes; ++v) {
        std::string final = v == 0 ? out : VolumeFileName(out, static_cast<unsigned>(v + 1));
        if (rename(temps.paths[v].c_str(), final.c_str()) != 0)
            Fail(CLASS_IO,
                 "cannot rename " + temps.paths[v] + " to " + final + ": " + std::strerror(errno));
    }
    temps.kept = true;
    // Volumes of an earlier, longer build of the same name would be read as ours.
    for (unsigned v = static_cast<unsigned>(volumes + 1); Exists(VolumeFileName(out, v)); ++v)
        unlink(VolumeFileName(out, v).c_str());
}
