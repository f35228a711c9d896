// Opening an installer and decoding its streams with the product's extractor.
//
// The reader hands the extractor each stream's Deflate data alone, as a plain
// stream, on a descriptor it has positioned itself with a 64-bit seek: the
// framing (ZIP header, CRC-32) is read here with pread, so that neither the
// extractor's 32-bit seeks nor its 32-bit read position ever hold a position
// in a volume. The read position counts from the start of the stream's data.
#include "installer_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands.h"
#include "extract.h"
#include "json_text.h"
#include "pe_image.h"
#include "sha256_worker.h"
#include "tool_error.h"

namespace {

constexpr uint32_t MAX_SCRIPT_SIZE = 64u << 20;

struct ReaderState {
    const Installer *installer = nullptr;
    const StreamRef *stream = nullptr;
    const StreamSink *sink = nullptr;
    uint32_t volume = 0;    // index of the volume being read
    uint64_t dataStart = 0; // absolute position of readPos 0
    unsigned lookAhead = 0;
    Sha256Context sha;     // of the bytes delivered, when the stream records one
    bool threaded = false; // ... taken by `hasher` instead
    StreamOutcome outcome;
};

ReaderState reader;

// A large stream's bytes are hashed by a worker thread, a buffer behind the
// extraction, so that checking its SHA-256 costs little time.
constexpr uint64_t WORKER_FROM = 8u << 20;
struct ReaderHasher {
    Sha256Worker worker;
    std::vector<uint8_t> buffers[2];
    size_t used = 0;
    int current = 0;

    void Put(const uint8_t *bytes, size_t count) {
        std::vector<uint8_t> &b = buffers[current];
        if (b.empty())
            b.resize(1 << 20);
        for (size_t done = 0; done < count;) {
            size_t piece = std::min(count - done, b.size() - used);
            std::memcpy(buffers[current].data() + used, bytes + done, piece);
            used += piece;
            done += piece;
            if (used == buffers[current].size())
                Flush();
        }
    }
    void Flush() {
        worker.Hand(buffers[current].data(), used, -1);
        current ^= 1;
        if (buffers[current].empty())
            buffers[current].resize(1 << 20);
        used = 0;
    }
    Sha256Digest Finish() {
        Flush();
        Sha256Digest digest = worker.Finish();
        worker.Stop();
        return digest;
    }
};
ReaderHasher hasher;

struct FileCloser {
    int fd;
    ~FileCloser() { close(fd); }
};
bool progressEnabled = false;
bool progressShown = false;

std::string VolumePath(const std::string &installer, const std::string &volumeDir,
                       uint32_t number) {
    std::string base = volumeDir.empty() ? installer : volumeDir + "/" + BaseName(installer);
    return VolumeFileName(base, number);
}

std::string VolumeName(const Installer &in, uint32_t v) {
    return "volume " + std::to_string(v + 1) + " (" + in.volumes[v].path + ")";
}

// Opens a volume for reading without ever blocking (a FIFO under a volume's
// name would): -1 with errno, EINVAL when it is not a regular file. The
// descriptor is an HFILE of the platform layer: above the standard streams
// and within 16 bits.
int OpenVolumeFile(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    if (fd <= STDERR_FILENO) {
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(fd);
        fd = moved;
    }
    if (fd > INT16_MAX) {
        close(fd);
        errno = EMFILE;
        return -1;
    }
    return fd;
}

// The volume read last, kept open from stream to stream of one installer, so
// that a payload of many small streams costs no open per stream. One
// descriptor at most; opening an installer lets it go, so that each reads
// its volumes as they are when it is opened.
struct KeptVolume {
    std::string path;
    int fd = -1;
};
KeptVolume kept;

// The volume's descriptor, owned by `kept`: -1 with errno as OpenVolumeFile.
int KeptVolumeFile(const std::string &path) {
    // A forked process opens its own: an inherited descriptor shares its
    // position with the parent's.
    static const bool forksForget = pthread_atfork(nullptr, nullptr, [] {
                                        if (kept.fd >= 0)
                                            close(kept.fd);
                                        kept.fd = -1;
                                    }) == 0;
    if (kept.fd >= 0 && kept.path == path && forksForget)
        return kept.fd;
    int fd = OpenVolumeFile(path);
    if (fd < 0)
        return -1;
    if (kept.fd >= 0)
        close(kept.fd);
    kept = {path, fd};
    return fd;
}

void ForgetKeptVolume() {
    if (kept.fd >= 0)
        close(kept.fd);
    kept = KeptVolume();
}

// Reads bytes at an absolute position, across volumes; false when any is
// missing or short.
bool ReadAbsolute(const Installer &in, uint64_t position, uint8_t *out, size_t count) {
    while (count > 0) {
        uint32_t v = in.VolumeOf(position);
        const Volume &volume = in.volumes[v];
        uint64_t local = position - volume.start;
        uint64_t room = volume.size > local ? volume.size - local : 0;
        if (v + 1 < in.volumes.size())
            room = std::min<uint64_t>(room, in.volumes[v + 1].start - position);
        size_t n = static_cast<size_t>(std::min<uint64_t>(room, count));
        if (n == 0)
            return false;
        int fd = KeptVolumeFile(volume.path);
        if (fd < 0)
            return false;
        ssize_t got = pread(fd, out, n, static_cast<off_t>(local));
        if (got != static_cast<ssize_t>(n))
            return false;
        position += n;
        out += n;
        count -= n;
    }
    return true;
}

uint32_t Le32(const uint8_t *b) {
    return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
}

// Where a stream's Deflate data lies and the CRC-32 its framing stores.
struct Framing {
    uint64_t dataStart = 0;
    uint32_t dataLength = 0;
    uint32_t crc = 0;
};

// Reads the framing; false with the fault in `out`.
bool ReadFraming(const Installer &in, const StreamRef &s, Framing &f, StreamOutcome &out) {
    if (s.packed < (in.zipFraming ? ZIP_LOCAL_HEADER_SIZE : PLAIN_TRAILER_SIZE)) {
        out.fault = StreamFault::Truncated;
        out.detail =
            "its stored length of " + std::to_string(s.packed) + " bytes cannot hold its framing";
        return false;
    }
    uint8_t b[ZIP_LOCAL_HEADER_SIZE];
    // The volumes were found long enough: a failure here is one of reading.
    bool read = in.zipFraming ? ReadAbsolute(in, s.start, b, ZIP_LOCAL_HEADER_SIZE)
                              : ReadAbsolute(in, s.start + s.packed - PLAIN_TRAILER_SIZE, b,
                                             PLAIN_TRAILER_SIZE);
    if (!read) {
        out.fault = StreamFault::ReadError;
        out.detail = "cannot read the stream's framing";
        return false;
    }
    if (!in.zipFraming) {
        f = {s.start, s.packed - PLAIN_TRAILER_SIZE, Le32(b)};
        return true;
    }
    // The data follows the name: the installer skips no extra field.
    uint32_t lead =
        ZIP_LOCAL_HEADER_SIZE + (b[ZIP_NAME_LENGTH_OFFSET] | b[ZIP_NAME_LENGTH_OFFSET + 1] << 8);
    if (lead > s.packed) {
        out.fault = StreamFault::Deflate;
        out.detail = "its ZIP header is longer than the stream";
        return false;
    }
    f = {s.start + lead, s.packed - lead, Le32(b + ZIP_CRC_OFFSET)};
    return true;
}

// The volume's handle for the extractor (the kept volume's descriptor);
// HFILE_ERROR with the cause in the outcome.
HFILE VolumeHandle(uint32_t v) {
    const Installer &in = *reader.installer;
    int fd = KeptVolumeFile(in.volumes[v].path);
    if (fd < 0) {
        StreamOutcome &out = reader.outcome;
        out.fault = errno == ENOENT ? StreamFault::MissingVolume : StreamFault::ReadError;
        out.detail = VolumeName(in, v) +
                     (errno == ENOENT   ? " is missing"
                      : errno == EINVAL ? " is not a regular file"
                                        : " cannot be opened: " + std::string(strerror(errno)));
        return HFILE_ERROR;
    }
    return static_cast<HFILE>(fd);
}

// Moves a volume's handle to a position in it; false with the cause.
bool SeekVolume(HFILE handle, uint32_t v, uint64_t local) {
    if (lseek(handle, static_cast<off_t>(local), SEEK_SET) == static_cast<off_t>(local))
        return true;
    reader.outcome.fault = StreamFault::ReadError;
    reader.outcome.detail = "cannot seek to byte " + std::to_string(local) + " of " +
                            VolumeName(*reader.installer, v) + ": " + strerror(errno);
    return false;
}

// The reader found nothing more in the open volume: go on in the next one
// when the stream continues there, else record why and give up.
uint16_t ReaderDiskPrompt(uint32_t packedRemaining, uint16_t failedReadSize) {
    (void)failedReadSize;
    const Installer &in = *reader.installer;
    StreamOutcome &out = reader.outcome;
    if (packedRemaining == 0) {
        if (++reader.lookAhead > PAYLOAD_LOOKAHEAD_LIMIT) {
            out.fault = StreamFault::Deflate;
            installContext.abortFlag = 1;
        }
        return 1;
    }
    uint64_t position = reader.dataStart + installContext.readPos;
    uint32_t next = reader.volume + 1;
    bool atBoundary = next < in.volumes.size() && position == in.volumes[next].start;
    HFILE handle = HFILE_ERROR;
    if (atBoundary && (handle = VolumeHandle(next)) != HFILE_ERROR && SeekVolume(handle, next, 0)) {
        reader.volume = next;
        installContext.hPayload = handle;
        installContext.readBias = installContext.readPos; // the extractor seeks to 0
        return 0;
    }
    if (out.fault == StreamFault::None) {
        uint32_t v = atBoundary ? next : reader.volume;
        const Volume &volume = in.volumes[v];
        struct stat st;
        uint64_t size = stat(volume.path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
        uint64_t local = position - volume.start;
        out.fault = size <= local ? StreamFault::Truncated : StreamFault::ReadError;
        out.detail = size <= local
                         ? volume.path + " ends at byte " + std::to_string(size)
                         : "cannot read " + volume.path + " at byte " + std::to_string(local);
    }
    installContext.abortFlag = 1;
    return 1;
}

uint16_t ReaderFileWrite(uint32_t target, const uint8_t *bytes, uint16_t count) {
    (void)target;
    StreamOutcome &out = reader.outcome;
    const std::optional<uint64_t> &size = reader.stream->size;
    if (size && out.bytes + count > *size) {
        // Output stops at the first byte past what is recorded.
        out.fault = StreamFault::Size;
        out.detail = "unpacks to more than the " + std::to_string(*size) + " bytes recorded";
        return 0;
    }
    if (Interrupted() || !(*reader.sink)(bytes, count)) {
        if (out.fault == StreamFault::None)
            out.fault = StreamFault::WriteFailed;
        return 0;
    }
    out.bytes += count;
    if (reader.stream->sha256)
        reader.threaded ? hasher.Put(bytes, count) : reader.sha.Update(bytes, count);
    return count;
}

// The verdict on a stream that decoded (result `r`) without a fault of the
// reader or the sink: its data against its framing, then against what is
// recorded of it.
void JudgeStream(const StreamRef &s, uint16_t r, const Sha256Digest &actual, StreamOutcome &out) {
    if (out.fault != StreamFault::None)
        return;
    if (r != 0) {
        out.fault = StreamFault::Deflate;
    } else if (out.actualCrc != out.expectedCrc) {
        out.fault = StreamFault::Crc;
    } else if (s.size && out.bytes != *s.size) {
        out.fault = StreamFault::Size;
        out.detail = "unpacks to " + std::to_string(out.bytes) + " bytes, " +
                     std::to_string(*s.size) + " recorded";
    } else if (s.crc && *s.crc != out.actualCrc) {
        out.fault = StreamFault::Crc;
        out.detail =
            "the script records " + Hex8(*s.crc) + ", the stream holds " + Hex8(out.actualCrc);
        out.expectedCrc = *s.crc;
    } else if (s.sha256) {
        if (actual != *s.sha256) {
            out.fault = StreamFault::Sha256;
            out.detail = "the script records SHA-256 " + Sha256Hex(*s.sha256) + ", the data's is " +
                         Sha256Hex(actual);
        }
    }
}

// Where an ELF file's section header table ends (the launcher image ends
// there); a bound of 64 MiB when the file is no ELF file that says.
uint64_t ElfImageEnd(int fd) {
    uint8_t h[64] = {};
    constexpr uint64_t FALLBACK = 64u << 20;
    if (pread(fd, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h) || h[0] != 0x7F ||
        h[1] != 'E' || h[2] != 'L' || h[3] != 'F' || h[5] != 1)
        return FALLBACK;
    auto le = [&h](int at, int width) {
        uint64_t v = 0;
        for (int i = width - 1; i >= 0; --i)
            v = v << 8 | h[at + i];
        return v;
    };
    bool is64 = h[4] == 2;
    uint64_t shoff = is64 ? le(0x28, 8) : le(0x20, 4);
    uint64_t entry = is64 ? le(0x3A, 2) : le(0x2E, 2), count = is64 ? le(0x3C, 2) : le(0x30, 2);
    uint64_t end = shoff + entry * count;
    return end > FALLBACK ? FALLBACK : end;
}

} // namespace

const char *FaultClass(StreamFault fault) {
    switch (fault) {
    case StreamFault::None:
        return "";
    case StreamFault::Crc:
        return CLASS_CRC;
    case StreamFault::Size:
        return CLASS_SIZE;
    case StreamFault::Sha256:
        return CLASS_SHA256;
    case StreamFault::Deflate:
        return CLASS_DEFLATE;
    case StreamFault::Truncated:
        return CLASS_TRUNCATED;
    case StreamFault::ReadError:
        return CLASS_IO;
    case StreamFault::MissingVolume:
        return CLASS_MISSING_VOLUME;
    case StreamFault::WriteFailed:
        return CLASS_IO;
    }
    return CLASS_IO;
}

std::string FaultDetail(const StreamOutcome &out) {
    if (!out.detail.empty())
        return out.detail;
    if (out.fault == StreamFault::Crc)
        return "expected " + Hex8(out.expectedCrc) + ", actual " + Hex8(out.actualCrc);
    return "does not decode";
}

uint32_t Installer::VolumeOf(uint64_t position) const {
    uint32_t v = 0;
    while (v + 1 < volumes.size() && position >= volumes[v + 1].start)
        ++v;
    return v;
}

StreamRef Installer::FileStream(const ScriptFile &file) const {
    return {file.name, streamBase + file.offset, file.packed, file.size, file.crc, file.sha256};
}

std::vector<VolumeProblem> VolumeProblems(const Installer &in) {
    // How far into the volumes the streams reach.
    uint64_t end = in.streamBase;
    for (const ScriptFile &f : in.script.files)
        end = std::max(end, in.streamBase + f.offset + f.packed);
    std::vector<VolumeProblem> problems;
    for (uint32_t v = 0; v < in.volumes.size(); ++v) {
        const Volume &volume = in.volumes[v];
        uint64_t until = v + 1 < in.volumes.size() ? in.volumes[v + 1].start : end;
        uint64_t needed = until > volume.start ? until - volume.start : 0;
        if (!volume.present)
            problems.push_back({v, StreamFault::MissingVolume, VolumeName(in, v) + " is missing"});
        else if (volume.statError)
            problems.push_back(
                {v, StreamFault::ReadError,
                 VolumeName(in, v) + " cannot be read: " + std::strerror(volume.statError)});
        else if (!volume.regular)
            problems.push_back(
                {v, StreamFault::ReadError, VolumeName(in, v) + " is not a regular file"});
        else if (volume.size < needed)
            problems.push_back({v, StreamFault::Truncated,
                                volume.path + " has " + std::to_string(volume.size) + " bytes, " +
                                    std::to_string(needed) + " needed"});
        else if (v + 1 < in.volumes.size() && volume.size > needed)
            // Its bytes past the recorded end would be read as the next volume's.
            problems.push_back({v, StreamFault::Size,
                                volume.path + " holds " + std::to_string(volume.size) +
                                    " bytes, more than the " + std::to_string(needed) +
                                    " that the installer records"});
    }
    return problems;
}

bool TouchesProblem(const Installer &in, const StreamRef &s,
                    const std::vector<VolumeProblem> &problems) {
    uint32_t first = in.VolumeOf(s.start), last = in.VolumeOf(s.start + s.packed - 1);
    if (s.packed == 0)
        last = first;
    for (const VolumeProblem &p : problems)
        if (p.volume >= first && p.volume <= last)
            return true;
    return false;
}

StreamOutcome ExtractToSink(const Installer &in, const StreamRef &s, const StreamSink &sink) {
    static bool buffersReady = false;
    if (!buffersReady) {
        if (InitExtractBuffers() != 0)
            Fail(CLASS_IO, "no memory for the extraction buffers");
        buffersReady = true;
    }
    reader = ReaderState();
    reader.installer = &in;
    reader.stream = &s;
    reader.sink = &sink;
    StreamOutcome &out = reader.outcome;
    Framing framing;
    if (!ReadFraming(in, s, framing, out))
        return out;
    out.expectedCrc = framing.crc;
    reader.volume = in.VolumeOf(framing.dataStart);
    reader.dataStart = framing.dataStart;
    HFILE handle = VolumeHandle(reader.volume);
    if (handle == HFILE_ERROR ||
        !SeekVolume(handle, reader.volume, framing.dataStart - in.volumes[reader.volume].start))
        return out;
    // The data alone, as a plain stream whose four trailing bytes the
    // extractor reads and we ignore: the framing's CRC-32 is judged here.
    installContext.payloadFlags = static_cast<uint16_t>(in.header.flags & ~PF_ZIPFRAMES);
    installContext.hPayload = handle;
    installContext.readPos = 0;
    installContext.readBias = 0;
    installContext.abortFlag = 0;
    installContext.extractStatus = EXTRACT_OK;
    installContext.memoryOut = nullptr;
    memoryOutLimit = nullptr;
    diskPromptProc = ReaderDiskPrompt;
    fileWriteProc = ReaderFileWrite;
    updateScreenProc = nullptr;
    uint16_t r = 0;
    out.actualCrc = 0; // of no data at all
    // The worker lives for this stream alone: none is left running when the
    // call ends, however (a fork after would have none).
    reader.threaded = s.sha256 && s.size && *s.size >= WORKER_FROM && hasher.worker.Start();
    if (framing.dataLength > 0) {
        r = ExtractStream(handle, 0, framing.dataLength + PLAIN_TRAILER_SIZE);
        out.actualCrc = streamCrc;
    }
    Sha256Digest digest = reader.threaded ? hasher.Finish() : reader.sha.Finish();
    reader.threaded = false;
    diskPromptProc = nullptr;
    fileWriteProc = nullptr;
    if (Interrupted())
        CheckInterrupt();
    JudgeStream(s, r, digest, out);
    return out;
}

StreamOutcome CheckStoredStreams(const Installer &in) {
    StreamOutcome out;
    if (!in.script.streamsSha256)
        return out;
    uint64_t end = in.streamBase;
    for (const ScriptFile &f : in.script.files)
        end = std::max(end, in.streamBase + f.offset + f.packed);
    // Volumes opened here, not the kept one: this may run beside the
    // extraction, on a thread of its own.
    Sha256Context sha;
    std::vector<uint8_t> buffer(1 << 20);
    for (uint64_t at = in.streamBase; at < end && !Interrupted();) {
        uint32_t v = in.VolumeOf(at);
        uint64_t until = v + 1 < in.volumes.size() ? std::min(end, in.volumes[v + 1].start) : end;
        int fd = OpenVolumeFile(in.volumes[v].path);
        for (; fd >= 0 && at < until;) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), until - at));
            ssize_t n =
                pread(fd, buffer.data(), want, static_cast<off_t>(at - in.volumes[v].start));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            sha.Update(buffer.data(), static_cast<size_t>(n));
            at += static_cast<uint64_t>(n);
        }
        if (fd >= 0)
            close(fd);
        if (at < until) {
            out.fault = StreamFault::ReadError;
            out.detail = "cannot read the stored streams at byte " + std::to_string(at);
            return out;
        }
    }
    Sha256Digest actual = sha.Finish();
    if (actual != *in.script.streamsSha256) {
        out.fault = StreamFault::Sha256;
        out.detail = "the script records SHA-256 " + Sha256Hex(*in.script.streamsSha256) +
                     " of the stored streams, they have " + Sha256Hex(actual);
    }
    out.bytes = end - in.streamBase;
    return out;
}

namespace {

// The installer's own file, open for reading; throws unless it is a regular
// file (never waiting on a FIFO).
int OpenFirstVolume(const std::string &path, uint64_t &size) {
    int fd = OpenVolumeFile(path);
    if (fd < 0)
        Fail(CLASS_IO, errno == EINVAL ? path + " is not a regular file"
                                       : "cannot open " + path + ": " + std::strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        Fail(CLASS_IO, path + " is not a readable file");
    }
    size = static_cast<uint64_t>(st.st_size);
    return fd;
}

// The payload offset from the launcher's slot. The slot is found through the
// ELF section headers, which end the launcher image, before the payload:
// read that far only. `target` is the system the launcher is for.
uint32_t ReadPayloadOffset(int fd, const std::string &path, uint64_t size, std::string &target) {
    std::vector<uint8_t> image(static_cast<size_t>(std::min<uint64_t>(ElfImageEnd(fd), size)));
    ssize_t got = pread(fd, image.data(), image.size(), 0);
    if (got != static_cast<ssize_t>(image.size()))
        Fail(CLASS_IO, "cannot read " + path);
    std::optional<uint64_t> slot = FindPayloadSlot(image);
    if (!slot)
        Fail(CLASS_NOT_INSTALLER, path + " has no payload slot");
    uint32_t offset = Le32(image.data() + *slot);
    target = ImageTarget(image);
    if (offset == 0)
        Fail(CLASS_NOT_INSTALLER, path + " is a launcher without a payload");
    return offset;
}

// The 34-byte header, and where streams 1 and 2 and the files' streams lie;
// throws when the installer's file cannot hold the header or streams 1 and 2.
void ReadHeader(int fd, Installer &in) {
    const std::string &path = in.path;
    uint64_t size = in.volumes[0].size;
    if (uint64_t(in.payloadOffset) + PAYLOAD_HEADER_SIZE > size)
        Fail(CLASS_TRUNCATED, path + ": the payload header at byte " +
                                  std::to_string(in.payloadOffset) + " lies past the end (" +
                                  std::to_string(size) + " bytes)");
    uint8_t header[PAYLOAD_HEADER_SIZE];
    if (pread(fd, header, sizeof header, in.payloadOffset) != static_cast<ssize_t>(sizeof header))
        Fail(CLASS_IO, "cannot read the payload header of " + path);
    in.header = DecodePayloadHeader(header);
    in.zipFraming = (in.header.flags & PF_ZIPFRAMES) != 0;
    uint64_t scriptStart = uint64_t(in.payloadOffset) + PAYLOAD_HEADER_SIZE;
    in.scriptStream = {"install script",       scriptStart,
                       in.header.scriptPacked, uint64_t(in.header.scriptSize),
                       std::nullopt,           std::nullopt};
    in.engineStream = {"engine",
                       scriptStart + in.header.scriptPacked,
                       in.header.enginePacked,
                       std::nullopt,
                       std::nullopt,
                       std::nullopt};
    in.streamBase = in.engineStream.start + in.header.enginePacked;
    if (in.streamBase > size)
        Fail(CLASS_TRUNCATED, path + ": the script and engine need " +
                                  std::to_string(in.streamBase) + " bytes, the file has " +
                                  std::to_string(size));
    if (in.header.scriptSize > std::max<uint64_t>(MAX_SCRIPT_SIZE, MANIFEST_MAX))
        Fail(CLASS_NOT_INSTALLER, path + ": a script of " + std::to_string(in.header.scriptSize) +
                                      " bytes is not an instkit script");
}

// Decodes stream 1 into scriptText. False when it did not come out whole
// (scriptOutcome says why).
bool DecodeScript(Installer &in) {
    in.scriptText.reserve(in.header.scriptSize); // bounded in ReadHeader
    in.scriptOutcome = ExtractToSink(in, in.scriptStream, [&](const uint8_t *b, uint16_t n) {
        in.scriptText.append(reinterpret_cast<const char *>(b), n);
        return true;
    });
    return in.scriptOutcome.Ok();
}

// The further volumes the script names: their paths, starts and what is
// found under their names (looked at, never opened: a FIFO would block).
void LayOutVolumes(Installer &in, const std::string &volumeDir) {
    for (size_t i = 0; i < in.script.volumeStarts.size(); ++i) {
        uint64_t start = in.streamBase + in.script.volumeStarts[i];
        if (start <= in.volumes.back().start)
            Fail(CLASS_NOT_INSTALLER, in.path + ": the script's volume layout is inconsistent");
        Volume volume;
        uint32_t number = static_cast<uint32_t>(i + 2);
        volume.path = VolumePath(in.path, volumeDir, number);
        volume.start = start;
        struct stat st;
        bool found = stat(volume.path.c_str(), &st) == 0;
        int error = found ? 0 : errno;
        // As the installer's /VOLDIR=: a volume not in the folder given is
        // taken from beside the installer.
        if (error == ENOENT && !volumeDir.empty()) {
            std::string beside = VolumePath(in.path, std::string(), number);
            bool there = stat(beside.c_str(), &st) == 0;
            if (there || errno != ENOENT) {
                volume.path = beside;
                found = there;
                error = there ? 0 : errno;
            }
        }
        volume.statError = error;
        volume.present = found || error != ENOENT;
        volume.regular = found && S_ISREG(st.st_mode);
        volume.size = volume.regular ? static_cast<uint64_t>(st.st_size) : 0;
        in.volumes.push_back(std::move(volume));
    }
}

} // namespace

namespace {

// Stream 1 as an uninstaller's manifest, judged; false when it is not one.
bool ReadUninstallerManifest(Installer &in, bool uninstallers) {
    if (!in.scriptText.starts_with("instkit-manifest "))
        return false;
    Manifest m;
    std::string error;
    if (!ParseManifest(in.scriptText, m, error))
        Fail(CLASS_NOT_INSTALLER,
             in.path + ": stream 1 is a manifest that cannot be trusted (" + error + ")");
    if (!uninstallers)
        Fail(CLASS_NOT_INSTALLER, in.path + " is the uninstaller of " + m.product + " (id " +
                                      m.productId +
                                      "): it holds no files, only what it removes "
                                      "(instkit info, list or verify read it)");
    in.scriptStream.name = "manifest";
    in.script.product = m.product;
    in.script.productId = m.productId;
    in.script.productVersion = m.productVersion;
    in.script.publisher = m.publisher;
    in.manifest = std::move(m);
    return true;
}

} // namespace

Installer OpenInstaller(const std::string &path, const std::string &volumeDir, Check check,
                        bool uninstallers) {
    ForgetKeptVolume();
    Installer in;
    in.path = path;
    uint64_t size = 0;
    const FileCloser closer{OpenFirstVolume(path, size)}; // every Fail below throws
    in.volumes = {Volume{path, 0, size, true, true, 0}};
    in.payloadOffset = ReadPayloadOffset(closer.fd, path, size, in.target);
    ReadHeader(closer.fd, in);
    if (!DecodeScript(in)) {
        if (check == Check::Nothing)
            return in;
        Fail(FaultClass(in.scriptOutcome.fault),
             "install script: " + FaultDetail(in.scriptOutcome));
    }
    if (ReadUninstallerManifest(in, uninstallers))
        return in;
    std::string error;
    if (!ParseInstallScript(in.scriptText, in.script, error))
        Fail(CLASS_NOT_INSTALLER,
             path + ": stream 1 is not an instkit install script (" + error + ")");
    LayOutVolumes(in, volumeDir);
    if (check != Check::Volumes)
        return in;
    std::vector<VolumeProblem> problems = VolumeProblems(in);
    if (!problems.empty())
        Fail(FaultClass(problems[0].fault), problems[0].detail);
    return in;
}

void SetProgress(bool enabled) {
    progressEnabled = enabled;
}

void ShowProgress(uint64_t done, uint64_t total, const std::string &name) {
    if (!progressEnabled)
        return;
    int percent = total ? static_cast<int>(done * 100 / total) : 100;
    int bar = percent * 30 / 100;
    std::fprintf(stderr, "\r[%-30.*s] %3d%% %-40.40s", bar, "##############################",
                 percent, name.c_str());
    progressShown = true;
}

void EndProgress() {
    if (progressShown)
        std::fprintf(stderr, "\r%80s\r", "");
    progressShown = false;
}
