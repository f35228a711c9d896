// Reading an installer without running it: its volumes, header, script and
// streams. Streams are decoded by the product's own extractor, never by
// zlib, with a reader hook of our own so that a short or unreadable volume
// is reported as such and never as a checksum failure.
#ifndef TOOLS_INSTALLER_READER_H
#define TOOLS_INSTALLER_READER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "install_script.h"
#include "payload_writer.h"

// One stream of the payload, at an absolute position in the volumes taken end
// to end.
struct StreamRef {
    std::string name;    // "install script", "engine", or the file's name
    uint64_t start = 0;  // first byte of its framing
    uint32_t packed = 0; // stored length, framing included
};

// Why a stream did not come out whole.
enum class StreamFault { None, Crc, Deflate, Truncated, ReadError, MissingVolume, WriteFailed };

struct StreamOutcome {
    StreamFault fault = StreamFault::None;
    uint32_t expectedCrc = 0;
    uint32_t actualCrc = 0;
    uint64_t bytes = 0; // unpacked bytes delivered
    std::string detail; // for faults of the reader (which volume, why)
    bool Ok() const { return fault == StreamFault::None; }
};

struct Installer {
    std::string path;
    std::vector<std::string> volumePaths; // [0] is the installer itself
    std::vector<uint64_t> volumeSizes;    // as found on disk (0 when missing)
    std::vector<uint64_t> volumeStarts;   // absolute; [0] = 0
    uint32_t payloadOffset = 0;
    PayloadHeader header{};
    bool zipFraming = false;
    uint64_t streamBase = 0; // end of stream 2
    InstallScript script;
    std::string scriptText;
    StreamRef scriptStream, engineStream;
    // How the script stream decoded; only OpenInstaller(allowShort) returns
    // an installer whose script did not (its file list is then empty).
    StreamOutcome scriptOutcome;

    StreamRef FileStream(const ScriptFile &file) const;
    uint32_t VolumeOf(uint64_t position) const;
};

// The error class and exit status that go with a fault.
const char *FaultClass(StreamFault fault);

// Opens an installer: checks that it is one, that every stored length fits
// the sizes of its volumes, and reads its script. Throws ToolError. With
// `allowShort`, volumes that are short or missing are recorded (see
// Shortfall) instead of thrown, for verify to report.
Installer OpenInstaller(const std::string &path, const std::string &volumeDir,
                        bool allowShort = false);

// Bytes of a stream that lie beyond what its volumes hold: MissingVolume or
// Truncated with the detail, or no fault when its volumes hold it whole.
StreamOutcome Shortfall(const Installer &installer, const StreamRef &stream);

// Receives a stream's output in pieces; false stops the extraction as a
// failed write.
using StreamSink = std::function<bool(const uint8_t *bytes, uint16_t count)>;

// Decodes one stream through ExtractStream into `sink`.
StreamOutcome ExtractToSink(const Installer &installer, const StreamRef &stream,
                            const StreamSink &sink);

// Progress of the readers on standard error (a terminal, or --progress=always).
void SetProgress(bool enabled);
void ShowProgress(uint64_t done, uint64_t total, const std::string &name);
void EndProgress();

#endif
