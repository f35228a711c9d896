// Opening an installer and decoding its streams with the product's extractor.
#include "installer_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands.h"
#include "extract.h"
#include "tool_error.h"

namespace {

// A decoder may fetch a few bytes past a stream's last code; more prompts
// than this past the end mean it is decoding bytes that are not there.
constexpr uint32_t MAX_SCRIPT_SIZE = 64u << 20;

struct ReaderState {
    const Installer *installer = nullptr;
    const StreamSink *sink = nullptr;
    std::vector<HFILE> handles; // per volume, HFILE_ERROR until opened
    uint32_t volume = 0;        // index of the volume being read
    unsigned lookAhead = 0;
    StreamOutcome outcome;
};

ReaderState reader;

struct FileCloser {
    int fd;
    ~FileCloser() { close(fd); }
};
bool progressEnabled = false;
bool progressShown = false;

uint64_t FileSize(const std::string &path, bool &exists) {
    struct stat st;
    exists = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    return exists ? static_cast<uint64_t>(st.st_size) : 0;
}

std::string VolumePath(const std::string &installer, const std::string &volumeDir,
                       uint32_t number) {
    std::string base = volumeDir.empty() ? installer : volumeDir + "/" + BaseName(installer);
    return VolumeFileName(base, number);
}

// Reads bytes at an absolute position, across volumes; false when any is
// missing.
bool ReadAbsolute(const Installer &in, uint64_t position, uint8_t *out, size_t count) {
    while (count > 0) {
        uint32_t v = in.VolumeOf(position);
        uint64_t local = position - in.volumeStarts[v];
        uint64_t room = in.volumeSizes[v] > local ? in.volumeSizes[v] - local : 0;
        if (v + 1 < in.volumeStarts.size())
            room = std::min<uint64_t>(room, in.volumeStarts[v + 1] - position);
        size_t n = static_cast<size_t>(std::min<uint64_t>(room, count));
        if (n == 0)
            return false;
        int fd = open(in.volumePaths[v].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        ssize_t got = pread(fd, out, n, static_cast<off_t>(local));
        close(fd);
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

// The CRC-32 stored in a stream's framing (which the stream is long enough
// to hold); false when it cannot be read.
bool StoredCrc(const Installer &in, const StreamRef &s, uint32_t &crc) {
    uint8_t b[4];
    uint64_t at =
        in.zipFraming ? s.start + ZIP_CRC_OFFSET : s.start + s.packed - PLAIN_TRAILER_SIZE;
    if (!ReadAbsolute(in, at, b, 4))
        return false;
    crc = Le32(b);
    return true;
}

uint32_t LeadingFraming(const Installer &in, const StreamRef &s) {
    uint8_t b[2];
    if (!in.zipFraming || !ReadAbsolute(in, s.start + ZIP_NAME_LENGTH_OFFSET, b, 2))
        return in.zipFraming ? ZIP_LOCAL_HEADER_SIZE : 0;
    return ZIP_LOCAL_HEADER_SIZE + (b[0] | b[1] << 8);
}

HFILE VolumeHandle(uint32_t v) {
    if (reader.handles[v] == HFILE_ERROR)
        reader.handles[v] = _lopen(reader.installer->volumePaths[v].c_str(), OF_READ);
    return reader.handles[v];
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
    uint32_t next = reader.volume + 1;
    bool atBoundary =
        next < in.volumeStarts.size() && installContext.readPos == in.volumeStarts[next];
    HFILE handle = atBoundary ? VolumeHandle(next) : HFILE_ERROR;
    if (handle == HFILE_ERROR) {
        uint32_t v = atBoundary ? next : reader.volume;
        bool exists;
        uint64_t size = FileSize(in.volumePaths[v], exists);
        uint64_t local = installContext.readPos - in.volumeStarts[v];
        if (!exists) {
            out.fault = StreamFault::MissingVolume;
            out.detail =
                "volume " + std::to_string(v + 1) + " (" + in.volumePaths[v] + ") is missing";
        } else if (size <= local) {
            out.fault = StreamFault::Truncated;
            out.detail = in.volumePaths[v] + " ends at byte " + std::to_string(size);
        } else {
            out.fault = StreamFault::ReadError;
            out.detail = "cannot read " + in.volumePaths[v] + " at byte " + std::to_string(local);
        }
        installContext.abortFlag = 1;
        return 1;
    }
    reader.volume = next;
    installContext.hPayload = handle;
    installContext.readBias = static_cast<uint32_t>(in.volumeStarts[next]);
    return 0;
}

uint16_t ReaderFileWrite(uint32_t target, const uint8_t *bytes, uint16_t count) {
    (void)target;
    if (Interrupted() || !(*reader.sink)(bytes, count)) {
        if (reader.outcome.fault == StreamFault::None)
            reader.outcome.fault = StreamFault::WriteFailed;
        return 0;
    }
    reader.outcome.bytes += count;
    return count;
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

uint32_t Installer::VolumeOf(uint64_t position) const {
    uint32_t v = 0;
    while (v + 1 < volumeStarts.size() && position >= volumeStarts[v + 1])
        ++v;
    return v;
}

StreamRef Installer::FileStream(const ScriptFile &file) const {
    return {file.name, streamBase + file.offset, file.packed};
}

StreamOutcome Shortfall(const Installer &in, const StreamRef &s) {
    StreamOutcome out;
    uint64_t end = s.start + s.packed;
    for (uint32_t v = in.VolumeOf(s.start); v < in.volumeStarts.size(); ++v) {
        uint64_t from = in.volumeStarts[v];
        if (from >= end && v > in.VolumeOf(s.start))
            break;
        uint64_t until =
            v + 1 < in.volumeStarts.size() ? std::min(end, in.volumeStarts[v + 1]) : end;
        bool exists;
        uint64_t size = FileSize(in.volumePaths[v], exists);
        if (!exists) {
            out.fault = StreamFault::MissingVolume;
            out.detail =
                "volume " + std::to_string(v + 1) + " (" + in.volumePaths[v] + ") is missing";
            break;
        }
        if (from + size < until) {
            out.fault = StreamFault::Truncated;
            out.detail = in.volumePaths[v] + " has " + std::to_string(size) + " bytes, " +
                         std::to_string(until - from) + " needed";
            break;
        }
    }
    return out;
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
    reader.sink = &sink;
    reader.handles.assign(in.volumePaths.size(), HFILE_ERROR);
    StreamOutcome &out = reader.outcome;
    if (s.packed < (in.zipFraming ? ZIP_LOCAL_HEADER_SIZE : PLAIN_TRAILER_SIZE)) {
        out.fault = StreamFault::Truncated;
        out.detail = "the stream's framing is cut short";
        return out;
    }
    // The volumes were found long enough: a failure here is one of reading.
    if (!StoredCrc(in, s, out.expectedCrc)) {
        out.fault = StreamFault::ReadError;
        out.detail = "cannot read the stream's framing";
        return out;
    }
    reader.volume = in.VolumeOf(s.start);
    HFILE handle = VolumeHandle(reader.volume);
    if (handle == HFILE_ERROR) {
        out.fault = StreamFault::MissingVolume;
        out.detail = "cannot open " + in.volumePaths[reader.volume];
        return out;
    }
    _llseek(handle, static_cast<LONG>(s.start - in.volumeStarts[reader.volume]), 0);
    installContext.payloadFlags = in.header.flags;
    installContext.hPayload = handle;
    installContext.readPos = static_cast<uint32_t>(s.start + LeadingFraming(in, s));
    installContext.readBias = static_cast<uint32_t>(in.volumeStarts[reader.volume]);
    installContext.abortFlag = 0;
    installContext.extractStatus = EXTRACT_OK;
    installContext.memoryOut = nullptr;
    memoryOutLimit = nullptr;
    diskPromptProc = ReaderDiskPrompt;
    fileWriteProc = ReaderFileWrite;
    updateScreenProc = nullptr;
    uint16_t r = ExtractStream(handle, 0, s.packed);
    out.actualCrc = streamCrc;
    for (HFILE h : reader.handles)
        if (h != HFILE_ERROR)
            _lclose(h);
    diskPromptProc = nullptr;
    if (out.fault == StreamFault::None) {
        if (r != 0)
            out.fault = StreamFault::Deflate;
        else if (installContext.extractStatus != EXTRACT_OK)
            out.fault = StreamFault::Crc;
    }
    if (Interrupted())
        CheckInterrupt();
    return out;
}

namespace {

// The installer's own file, open for reading; throws unless it is a regular
// file.
int OpenFirstVolume(const std::string &path, uint64_t &size) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Fail(CLASS_IO, "cannot open " + path + ": " + std::strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        Fail(CLASS_IO, path + " is not a readable file");
    }
    size = static_cast<uint64_t>(st.st_size);
    return fd;
}

// The payload offset from the launcher's slot. The slot is found through the
// ELF section headers, which end the launcher image, before the payload:
// read that far only.
uint32_t ReadPayloadOffset(int fd, const std::string &path, uint64_t size) {
    std::vector<uint8_t> image(static_cast<size_t>(std::min<uint64_t>(ElfImageEnd(fd), size)));
    ssize_t got = pread(fd, image.data(), image.size(), 0);
    if (got != static_cast<ssize_t>(image.size()))
        Fail(CLASS_IO, "cannot read " + path);
    std::optional<uint64_t> slot = FindPayloadSlot(image);
    if (!slot)
        Fail(CLASS_NOT_INSTALLER, path + " has no payload slot");
    uint32_t offset = Le32(image.data() + *slot);
    if (offset == 0)
        Fail(CLASS_NOT_INSTALLER, path + " is a launcher without a payload");
    return offset;
}

// The 34-byte header, and where streams 1 and 2 and the files' streams lie;
// throws when the installer's file cannot hold the header or streams 1 and 2.
void ReadHeader(int fd, Installer &in) {
    const std::string &path = in.path;
    uint64_t size = in.volumeSizes[0];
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
    in.scriptStream = {"install script", scriptStart, in.header.scriptPacked};
    in.engineStream = {"engine", scriptStart + in.header.scriptPacked, in.header.enginePacked};
    in.streamBase = in.engineStream.start + in.header.enginePacked;
    if (in.streamBase > size)
        Fail(CLASS_TRUNCATED, path + ": the script and engine need " +
                                  std::to_string(in.streamBase) + " bytes, the file has " +
                                  std::to_string(size));
    if (in.header.scriptSize > MAX_SCRIPT_SIZE)
        Fail(CLASS_NOT_INSTALLER, path + ": a script of " + std::to_string(in.header.scriptSize) +
                                      " bytes is not an instkit script");
}

// Decodes stream 1 into scriptText. False when it did not come out whole
// (scriptOutcome says why).
bool DecodeScript(Installer &in) {
    in.scriptOutcome = ExtractToSink(in, in.scriptStream, [&](const uint8_t *b, uint16_t n) {
        if (in.scriptText.size() + n > in.header.scriptSize)
            return false;
        in.scriptText.append(reinterpret_cast<const char *>(b), n);
        return true;
    });
    if (in.scriptOutcome.Ok() && in.scriptText.size() != in.header.scriptSize)
        in.scriptOutcome.fault = StreamFault::Crc;
    if (in.scriptOutcome.fault == StreamFault::WriteFailed)
        in.scriptOutcome.fault = StreamFault::Deflate; // more bytes than scriptSize
    return in.scriptOutcome.Ok();
}

// The further volumes the script names: their paths, starts and sizes.
void LayOutVolumes(Installer &in, const std::string &volumeDir) {
    for (size_t i = 0; i < in.script.volumeStarts.size(); ++i) {
        uint64_t start = in.streamBase + in.script.volumeStarts[i];
        if (start < in.streamBase || start <= in.volumeStarts.back())
            Fail(CLASS_NOT_INSTALLER, in.path + ": the script's volume layout is inconsistent");
        in.volumeStarts.push_back(start);
        in.volumePaths.push_back(VolumePath(in.path, volumeDir, static_cast<uint32_t>(i + 2)));
        bool exists;
        in.volumeSizes.push_back(FileSize(in.volumePaths.back(), exists));
    }
}

} // namespace

Installer OpenInstaller(const std::string &path, const std::string &volumeDir, bool allowShort) {
    Installer in;
    in.path = path;
    uint64_t size = 0;
    const FileCloser closer{OpenFirstVolume(path, size)}; // every Fail below throws
    in.volumePaths = {path};
    in.volumeSizes = {size};
    in.volumeStarts = {0};
    in.payloadOffset = ReadPayloadOffset(closer.fd, path, size);
    ReadHeader(closer.fd, in);
    if (!DecodeScript(in)) {
        if (allowShort)
            return in;
        Fail(FaultClass(in.scriptOutcome.fault),
             "install script: " + (in.scriptOutcome.detail.empty() ? std::string("does not decode")
                                                                   : in.scriptOutcome.detail));
    }
    std::string error;
    if (!ParseInstallScript(in.scriptText, in.script, error))
        Fail(CLASS_NOT_INSTALLER,
             path + ": stream 1 is not an instkit install script (" + error + ")");
    LayOutVolumes(in, volumeDir);
    if (allowShort)
        return in;
    for (const ScriptFile &f : in.script.files) {
        StreamOutcome shortfall = Shortfall(in, in.FileStream(f));
        if (!shortfall.Ok())
            Fail(FaultClass(shortfall.fault), f.name + ": " + shortfall.detail);
    }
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
