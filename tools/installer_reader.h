// Reading an installer without running it: its volumes, header, script and
// streams. Streams are decoded by the product's own extractor, never by
// zlib, with a reader hook of our own so that a short or unreadable volume
// is reported as such and never as a checksum failure. Positions are 64-bit
// throughout: a volume may be larger than the launcher's own positions reach.
#ifndef TOOLS_INSTALLER_READER_H
#define TOOLS_INSTALLER_READER_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "install_script.h"
#include "manifest.h"
#include "payload_writer.h"

// One stream of the payload, at an absolute position in the volumes taken end
// to end, with what the script (or the header) records of it. Recorded values
// are binding: output stops at the first byte past `size`, the stream's
// CRC-32 must equal `crc` and its bytes' SHA-256 `sha256`.
struct StreamRef {
    std::string name;    // "install script", "engine", or the file's name
    uint64_t start = 0;  // first byte of its framing
    uint32_t packed = 0; // stored length, framing included
    std::optional<uint64_t> size;
    std::optional<uint32_t> crc;
    std::optional<Sha256Digest> sha256;
};

// Why a stream did not come out whole.
enum class StreamFault {
    None,
    Crc,           // the data's CRC-32 is not the framing's, or not the script's
    Size,          // more or fewer bytes than recorded
    Sha256,        // the bytes' SHA-256 is not the script's (a substituted stream)
    Deflate,       // the data does not decode
    Truncated,     // a volume ends before the stream does
    ReadError,     // a volume could not be read
    MissingVolume, // a volume is not there
    WriteFailed    // the sink refused the output
};

struct StreamOutcome {
    StreamFault fault = StreamFault::None;
    uint32_t expectedCrc = 0; // what the stream should have: framing or script
    uint32_t actualCrc = 0;   // what its data has
    uint64_t bytes = 0;       // unpacked bytes delivered
    std::string detail;       // the cause in words, when it is not the CRCs
    bool Ok() const { return fault == StreamFault::None; }
};

// One volume file: [0] is the installer itself.
struct Volume {
    std::string path;
    uint64_t start = 0; // absolute position of its first byte
    uint64_t size = 0;  // as found on disk (0 unless a regular file)
    bool present = false;
    bool regular = false; // a regular file (volumes must be)
    int statError = 0;    // why it could not be looked at (present, not regular)
};

struct Installer {
    std::string path;
    std::vector<Volume> volumes;
    uint32_t payloadOffset = 0;
    std::string target; // which system the launcher is for (targets.h), "unknown" if none
    PayloadHeader header{};
    bool zipFraming = false;
    uint64_t streamBase = 0; // end of stream 2
    InstallScript script;
    std::string scriptText;
    // An uninstaller's payload: stream 1 is this manifest, of what it
    // removes (its identity copied into `script`, which lists no files).
    std::optional<Manifest> manifest;
    StreamRef scriptStream, engineStream;
    // How the script stream decoded; only OpenInstaller(Check::Nothing)
    // returns an installer whose script did not (its file list is then empty).
    StreamOutcome scriptOutcome;

    StreamRef FileStream(const ScriptFile &file) const;
    uint32_t VolumeOf(uint64_t position) const;
};

// The error class that goes with a fault.
const char *FaultClass(StreamFault fault);

// The fault's cause in words: its detail, or the two CRC-32 values.
std::string FaultDetail(const StreamOutcome &outcome);

// What OpenInstaller checks beyond the header and the script.
enum class Check {
    Volumes, // every volume present, regular and long enough (else throws)
    Script,  // the script decodes and parses (else throws); volumes as found
    Nothing, // as Script, but a script that does not decode is only recorded
};

// Opens an installer: checks that it is one, that streams 1 and 2 fit its
// file, and reads its script. An uninstaller is refused, said as such, unless
// `uninstallers`: then its manifest is read and judged. Throws ToolError.
Installer OpenInstaller(const std::string &path, const std::string &volumeDir,
                        Check check = Check::Volumes, bool uninstallers = false);

// A volume that cannot give the bytes the streams need of it.
struct VolumeProblem {
    uint32_t volume = 0; // index into Installer::volumes
    StreamFault fault = StreamFault::None;
    std::string detail;
};

// Every volume that is missing, not a regular file, or shorter than the
// streams need, once each.
std::vector<VolumeProblem> VolumeProblems(const Installer &installer);

// Whether any byte of the stream lies in a volume listed in `problems`.
bool TouchesProblem(const Installer &installer, const StreamRef &stream,
                    const std::vector<VolumeProblem> &problems);

// Receives a stream's output in pieces; false stops the extraction as a
// failed write.
using StreamSink = std::function<bool(const uint8_t *bytes, uint16_t count)>;

// Decodes one stream through ExtractStream into `sink`, holding it to what
// `stream` records.
StreamOutcome ExtractToSink(const Installer &installer, const StreamRef &stream,
                            const StreamSink &sink);

// The file streams as stored, end to end across the volumes, against the
// script's streams-sha256 (a script without one: nothing to judge, no fault).
// Reads every stored byte through descriptors of its own, so that it may run
// on a thread beside the extraction; the volumes must have been found long
// enough.
StreamOutcome CheckStoredStreams(const Installer &installer);

// Progress of the readers on standard error (a terminal, or --progress=always).
void SetProgress(bool enabled);
void ShowProgress(uint64_t done, uint64_t total, const std::string &name);
void EndProgress();

#endif
