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
#include "pe_image.h"
#include "tool_error.h"

namespace {

// lstat looks at the name itself, so a symbolic link whose target is gone still counts as
// existing.
bool Exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Temporary volumes beside OUT, removed unless they were renamed into place.
struct TemporaryVolumes {
    // One path for each volume, by the volume's index; the list must be complete before a
    // VolumeWriter starts, as it opens paths[v] at each cut.
    std::vector<std::string> paths;
    bool kept = false;
    // This also runs when an error is thrown on the way, so a failed build clears its volumes.
    // Paths not created yet only make unlink fail, which is ignored.
    ~TemporaryVolumes() {
        if (!kept)
            for (const std::string &p : paths)
                unlink(p.c_str());
    }
};

// Writes the installer's bytes in order, going on to the next volume at each cut.
class VolumeWriter {
  public:
    // Both arguments are kept as references and must outlive the writer. The cuts are rising
    // offsets from the installer's start, one for each volume after the first.
    VolumeWriter(const TemporaryVolumes &temps, const std::vector<uint64_t> &cuts)
        : temps_(temps), cuts_(cuts) {
        Open(0);
    }
    ~VolumeWriter() {
        if (fd_ >= 0)
            close(fd_);
    }

    // A piece may span a cut. With a cut at 1000 and 900 bytes written, 250 more go as 100 to this
    // volume and 150 to the next, which Advance has opened in between.
    void Write(std::span<const uint8_t> bytes) {
        while (!bytes.empty()) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(Room(), bytes.size()));
            n = std::min<size_t>(n, 1 << 20);
            ssize_t w = write(fd_, bytes.data(), n);
            if (w < 0 && errno == EINTR) {
                CheckInterrupt();
                continue;
            }
            if (w <= 0)
                Failed(w < 0 ? errno : ENOSPC);
            // write may take fewer bytes than asked, so only what it took is dropped and the rest
            // goes round again.
            bytes = bytes.subspan(static_cast<size_t>(w));
            Advance(static_cast<uint64_t>(w));
        }
    }

    // `length` bytes of `from` at `offset`, copied by the kernel where it can.
    void Copy(int from, uint64_t offset, uint64_t length) {
        while (length > 0) {
            CheckInterrupt();
            // Stops at the next cut, and at 1 GiB so that an interrupt is looked for between the
            // parts of a long copy.
            size_t n = static_cast<size_t>(std::min<uint64_t>({Room(), length, 1u << 30}));
            ssize_t w = -1;
            if (kernelCopy_) {
                // The kernel moves this copy of the offset and leaves the file's own position
                // alone; `offset` is advanced below by what was really copied.
                off_t at = static_cast<off_t>(offset);
                w = copy_file_range(from, &at, fd_, nullptr, n, 0);
                // Errors other than these three mean that the kernel cannot copy between these
                // files. The writer then changes to its buffer for good, and the `continue` tries
                // the same bytes again that way.
                if (w < 0 && errno != EINTR && errno != EIO && errno != ENOSPC)
                    kernelCopy_ = false; // not between these files: copy by hand
                if (w < 0 && !kernelCopy_)
                    continue;
            } else {
                buffer_.resize(1 << 20);
                n = std::min(n, buffer_.size());
                ssize_t r = pread(from, buffer_.data(), n, static_cast<off_t>(offset));
                if (r <= 0)
                    Fail(CLASS_IO, std::string("cannot read the temporary data beside the "
                                               "output: ") +
                                       std::strerror(r < 0 ? errno : EIO));
                // Write moves position_ and changes volumes itself, so this branch must not call
                // Advance as the kernel's branch does.
                Write(std::span(buffer_.data(), static_cast<size_t>(r)));
                offset += static_cast<uint64_t>(r);
                length -= static_cast<uint64_t>(r);
                continue;
            }
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                Failed(w < 0 ? errno : ENOSPC);
            offset += static_cast<uint64_t>(w);
            length -= static_cast<uint64_t>(w);
            Advance(static_cast<uint64_t>(w));
        }
    }

    // An error of close is reported, since a delayed write error can first show here. fd_ is
    // cleared before that, so the destructor does not close it a second time.
    void Close() {
        int rc = close(fd_);
        fd_ = -1;
        if (rc != 0)
            Failed(errno);
    }

  private:
    // The last volume has no cut after it and so no limit.
    uint64_t Room() const {
        return volume_ < cuts_.size() ? cuts_[volume_] - position_ : UINT64_MAX;
    }

    void Advance(uint64_t n) {
        position_ += n;
        // The next volume opens as soon as the cut is reached, so Room is not zero when a write
        // asks for it.
        if (Room() == 0) {
            Close();
            Open(++volume_);
        }
    }

    void Open(size_t v) {
        // O_EXCL refuses a name that is already there, a symbolic link included. The mode lets the
        // finished installer be run, less what the umask takes away.
        fd_ = open(temps_.paths[v].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
        if (fd_ < 0)
            Fail(CLASS_IO, "cannot create " + temps_.paths[v] + ": " + std::strerror(errno));
    }

    [[noreturn]] void Failed(int error) {
        Fail(CLASS_IO, "cannot write " + temps_.paths[volume_] + ": " + std::strerror(error));
    }

    const TemporaryVolumes &temps_;
    const std::vector<uint64_t> &cuts_;
    size_t volume_ = 0;
    // Counted from the start of the whole installer, not of the current volume, as the cuts are.
    uint64_t position_ = 0;
    int fd_ = -1;
    bool kernelCopy_ = true;
    std::vector<uint8_t> buffer_;
};

void WriteVolumes(const BuildSettings &settings, const Layout &layout, const PackedFiles &packed,
                  const TemporaryVolumes &temps) {
    VolumeWriter writer(temps, layout.cuts);
    // These four in this order make up the base that SettleLayout added up; another order or an
    // extra byte would shift the files from their recorded offsets.
    for (std::span<const uint8_t> piece :
         {std::span<const uint8_t>(layout.launcher), std::span<const uint8_t>(layout.header),
          std::span<const uint8_t>(layout.scriptStream),
          std::span<const uint8_t>(layout.engineStream)})
        writer.Write(piece);
    const std::vector<ScriptFile> &files = settings.script.files;
    // packed.pieces runs parallel to the script's files. Each file is its lead, its pieces from
    // the spill file in order, then its trail.
    for (size_t i = 0; i < files.size(); ++i) {
        const ScriptFile &f = files[i];
        writer.Write(FileStreamLead(f, settings.zip));
        for (const ChunkPiece &p : packed.pieces[i])
            writer.Copy(packed.spill.fd, p.offset, p.length);
        writer.Write(StreamTrail(f.crc, settings.zip));
    }
    // Closed by hand because the destructor would drop an error of the last volume's close.
    writer.Close();
}

// A Windows installer's PE checksum over its whole first volume (the loader
// and signing tools sum the file, payload included).
void SetPeChecksum(const std::string &path, const std::vector<uint8_t> &launcher) {
    // A launcher that is no PE image, as for Linux, needs no checksum.
    std::optional<PeHeaders> headers = ReadPeHeaders(launcher);
    if (!headers)
        return;
    FileDescriptor file{open(path.c_str(), O_RDWR | O_CLOEXEC)};
    if (file.fd < 0)
        Fail(CLASS_IO, "cannot open " + path + ": " + std::strerror(errno));
    // The sum is told where its own field lies, because a PE checksum does not count that field.
    PeChecksum sum(headers->checksumAt);
    std::vector<uint8_t> buffer(1 << 20);
    for (off_t at = 0;;) {
        CheckInterrupt();
        ssize_t r = pread(file.fd, buffer.data(), buffer.size(), at);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            Fail(CLASS_IO, "cannot read " + path + ": " + std::strerror(errno));
        if (r == 0)
            break;
        sum.Add(std::span(buffer.data(), static_cast<size_t>(r)));
        at += r;
    }
    uint8_t value[4];
    // The lowest byte goes first, as PE stores its numbers: 0x11223344 is written as 44 33 22 11.
    for (int i = 0; i < 4; ++i)
        value[i] = static_cast<uint8_t>(sum.Value() >> (8 * i));
    if (pwrite(file.fd, value, 4, static_cast<off_t>(headers->checksumAt)) != 4)
        Fail(CLASS_IO, "cannot write " + path + ": " + std::strerror(errno));
}

// How many volumes the installer at `path` has (1 when it is none or is damaged).
size_t VolumesOfOldInstaller(const std::string &path) {
    if (!Exists(path))
        return 1;
    try {
        return std::max<size_t>(1, OpenInstaller(path, "", Check::Nothing).volumes.size());
    } catch (const ToolError &) {
        return 1;
    }
}

} // namespace

// Looks only at OUT itself. How many further volumes there will be is known once the layout is
// settled, so WriteInstaller checks those.
void RefuseExistingOutput(const BuildSettings &settings) {
    if (Exists(settings.out) && !settings.force)
        Fail(CLASS_EXISTS, settings.out + " exists (give -f to replace it)");
}

void WriteInstaller(BuildSettings &settings, Layout &layout, PackedFiles &packed) {
    const std::string &out = settings.out;
    // Without a slash, npos + 1 wraps to 0 and the folder part is empty: "app" gives ".app.tmp"
    // and the process id, "out/app" gives "out/.app.tmp" and the id. Staying in OUT's folder keeps
    // the rename within one file system.
    size_t slash = out.rfind('/');
    std::string temp =
        out.substr(0, slash + 1) + "." + out.substr(slash + 1) + ".tmp" + std::to_string(getpid());
    size_t volumes = layout.cuts.size() + 1;
    std::string existing;
    for (unsigned v = FIRST_FURTHER_VOLUME; v <= volumes && !settings.force; ++v)
        if (Exists(VolumeFileName(out, v)))
            existing += (existing.empty() ? "" : ", ") + VolumeFileName(out, v);
    if (!existing.empty())
        Fail(CLASS_EXISTS, existing +
                               (existing.find(',') == std::string::npos ? " exists" : " exist") +
                               " (give -f to replace)");
    TemporaryVolumes temps;
    temps.paths.push_back(temp);
    for (unsigned v = FIRST_FURTHER_VOLUME; v <= volumes; ++v)
        temps.paths.push_back(VolumeFileName(temp, v));
    WriteVolumes(settings, layout, packed, temps);
    // The checksum covers the whole first volume, so it can be set only when that is complete, and
    // it goes in before the verify reads the file.
    SetPeChecksum(temp, layout.launcher);
    // The verify reads the script again from what was written: the records
    // and streams it was written from go first (at 300,000 files, 80 MB).
    settings.script.files = std::vector<ScriptFile>();
    // Assigning a new vector gives the memory back, where clear() would keep it. After this call
    // the caller finds these lists empty.
    packed.pieces = std::vector<std::vector<ChunkPiece>>();
    packed.engineStream = std::vector<uint8_t>();
    layout.scriptStream = std::vector<uint8_t>();
    layout.engineStream = std::vector<uint8_t>();
    VerifyWritten(temp, settings.jobs);
    // Counted before the renames, which put the new installer in the old one's place.
    size_t oldVolumes = settings.force ? VolumesOfOldInstaller(out) : 1;
    // The last point to stop at before the renames begin: OUT is still untouched and the temporary
    // volumes are removed.
    CheckInterrupt();
    for (size_t v = 0; v < volumes; ++v) {
        std::string final = v == 0 ? out : VolumeFileName(out, static_cast<unsigned>(v + 1));
        if (rename(temps.paths[v].c_str(), final.c_str()) != 0)
            Fail(CLASS_IO,
                 "cannot rename " + temps.paths[v] + " to " + final + ": " + std::strerror(errno));
    }
    temps.kept = true;
    // The old installer's further volumes would be read as ours; only they go.
    for (size_t v = volumes + 1; v <= oldVolumes; ++v)
        unlink(VolumeFileName(out, static_cast<unsigned>(v)).c_str());
}
