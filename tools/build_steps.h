// The steps of `instkit build`, in the order BuildCommand takes them: read
// the options, walk the sources, pack the files, lay out the script and the
// volumes, write them under temporary names, verify, rename into place.
#ifndef TOOLS_BUILD_STEPS_H
#define TOOLS_BUILD_STEPS_H

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "deflate_chunk.h"
#include "install_script.h"
#include "payload_writer.h"

struct ParsedOptions;

// ---- Walking the sources (source_walk.cpp) ---------------------------------

// What goes in, and where each file lies, so that it is opened again by
// descriptor, never by its whole path.
struct WalkedFolder {
    int parent;        // index in SourceTree::folders; -1: a SOURCE
    std::string entry; // its name in the parent (the SOURCE as given)
    dev_t dev;
    ino_t ino;
};

struct SourceFile {
    std::string name;  // in the installer
    int folder;        // index of the folder holding it; -1: a SOURCE given as a file
    std::string entry; // its name in that folder (the SOURCE as given)
    std::string shown; // its path, for messages
    bool follow;       // a link stored as the file it points to (or a SOURCE)
    dev_t dev;
    ino_t ino;
    uint64_t size;
    uint32_t mode;
    ScriptTime mtime;
    std::vector<std::string> hardLinks; // further names of the same file
};

struct SourceTree {
    std::vector<WalkedFolder> folders;
    std::vector<SourceFile> files; // in name order, each hard-linked file once
    std::vector<ScriptDir> dirs;   // in name order, so parents before children
    std::vector<ScriptLink> links; // in name order
};

struct WalkOptions {
    std::vector<std::string> excludes;           // --exclude patterns
    std::optional<std::set<std::string>> listed; // --files-from names
    bool specialModes = false;                   // keep setuid, setgid and sticky bits
    bool followOutside = false;                  // store what outside links point to
    bool zip = false;                            // ZIP framing: files under 4 GiB
    bool windows = false;              // a Windows target: no links, names that Windows can hold
    bool linksAsCopies = false;        // with windows: links stored as copies of what they name
    std::optional<int64_t> latestTime; // SOURCE_DATE_EPOCH: no time recorded is later
};

struct WalkProblem {
    const char *errorClass;
    std::string text;
};

// Walks every SOURCE; reports every entry that cannot go in, then fails.
SourceTree WalkSources(const std::vector<std::string> &sources, const WalkOptions &options);

// All of a file's bytes (the launcher, the engine); an I/O failure names it.
std::vector<uint8_t> ReadWholeFile(const std::string &path);

// The first `count` bytes (fewer: the whole) of a walked file, opened again
// as the packer opens it (pack_files.cpp).
std::string ReadSourceStart(const SourceTree &tree, const SourceFile &file, size_t count);

// --icon FILE: each a file of the installer, its place in the theme from its
// own bytes (a square PNG of one of the theme's sizes, or an SVG: scalable)
// and its name (build_icons.cpp).
void JudgeIcons(const SourceTree &tree, std::vector<BinLink> &icons);

// ---- The command line (build_options.cpp) ----------------------------------

struct BuildSettings {
    std::string out;      // the installer's path
    PayloadHeader header; // flags and gradient; the stream sizes come later
    bool zip = false;     // ZIP framing
    Compressor compressor = Compressor::Libdeflate;
    int level = 9;
    int jobs = 1; // threads that pack
    // Files packed against the window the streams before them leave, in
    // chains (StreamWindow); false: every stream on its own.
    bool chainStreams = true;
    uint64_t volumeSize = 0; // 0: one volume, unless the payload passes VOLUME_LIMIT
    bool force = false;
    bool quiet = false;
    WalkOptions walk;
    InstallScript script; // product, folder, run and restart; no files yet
    std::vector<uint8_t> launcher, engine;
};
BuildSettings ReadBuildOptions(const ParsedOptions &options);

// The launcher and the engine to carry (--launcher, --engine, or those inside
// instkit); read once the sources are walked.
void ReadPrograms(const ParsedOptions &options, BuildSettings &settings);

// A Windows launcher's and engine's version resource from --name,
// --version, --publisher and --description, the launcher's execution level
// (--require-administrator), the engine's PE checksum (the launcher's covers
// the whole first volume: set when it is written).
void FillWindowsResources(const ParsedOptions &options, BuildSettings &settings);

// Refuses a --run PROGRAM that is neither a file of the installer nor an
// absolute path of its target's system (JudgeRunProgram): the installer
// starts it by its full path only.
void RefuseSearchedProgram(const BuildSettings &settings);

// The most bytes one volume holds: the launcher reads with signed 32-bit positions.
inline constexpr uint64_t VOLUME_LIMIT = (1ull << 31) - 1;

// A warning on standard error: "instkit: build: warning: TEXT".
void Warn(const std::string &text);

// ---- Packing (pack_files.cpp) ----------------------------------------------

// A descriptor closed with its owner.
struct FileDescriptor {
    int fd = -1;
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor) : fd(descriptor) {}
    FileDescriptor(FileDescriptor &&other) noexcept : fd(std::exchange(other.fd, -1)) {}
    FileDescriptor &operator=(FileDescriptor &&other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    ~FileDescriptor() {
        if (fd >= 0)
            close(fd);
    }
};

// One packed chunk of a file, where it lies in the spill.
struct ChunkPiece {
    uint64_t offset = 0;   // in the spill
    uint32_t length = 0;   // its Deflate bytes
    uint32_t crc = 0;      // CRC-32 of its input
    uint32_t unpacked = 0; // its input bytes
};

// Every file's Deflate data: `pieces[i]` are file i's chunks in order, in the
// spill (an unlinked file beside the output), and the engine's stream; `size`
// is the total of the file streams with their framing. The script records are
// filled but for the volume.
struct PackedFiles {
    std::vector<uint8_t> engineStream; // stream 2, packed beside the files
    FileDescriptor spill;
    std::vector<std::vector<ChunkPiece>> pieces;
    uint64_t size = 0;
    Sha256Digest streamsSha256{}; // of the file streams as they are written, end to end
};
PackedFiles PackFiles(const SourceTree &tree, const BuildSettings &settings,
                      std::vector<ScriptFile> &records);

// The framing in front of a file's Deflate data, as the installer holds it.
std::vector<uint8_t> FileStreamLead(const ScriptFile &file, bool zip);

// ---- The layout (build_layout.cpp) -----------------------------------------

// The installer's first bytes and where its volumes end: the script records
// the volumes' starts, and those depend on the script's own packed length, so
// the layout is settled together with the script.
struct Layout {
    std::vector<uint8_t> launcher; // its payload slot set
    std::array<uint8_t, PAYLOAD_HEADER_SIZE> header;
    std::vector<uint8_t> scriptStream, engineStream;
    uint64_t base = 0;          // launcher to the end of stream 2
    std::vector<uint64_t> cuts; // absolute ends of the volumes but the last
};
Layout SettleLayout(BuildSettings &settings, const PackedFiles &packed);

// A stream of a small buffer (the script, the engine) in the build's
// compressor and framing, at the given level of that compressor.
std::vector<uint8_t> PackWhole(const BuildSettings &settings, int level,
                               std::span<const uint8_t> data, std::string_view zipName);

// ---- The output (build_output.cpp, verify_written.cpp) ---------------------

// Decodes every stream of the installer at `path` with the product's
// extractor, in up to `jobs` processes; throws the first bad stream's fault.
void VerifyWritten(const std::string &path, int jobs);

// Refuses an existing OUT without -f, before any work.
void RefuseExistingOutput(const BuildSettings &settings);

// Writes the installer under temporary names beside the output, decodes it
// again with the product's extractor, and renames it into place; removes the
// temporary names on any failure. Without -f nothing is replaced; with -f the
// old installer's further volumes that the new one does not have are removed.
// The script's file records and the packed streams are let go once written.
void WriteInstaller(BuildSettings &settings, Layout &layout, PackedFiles &packed);

#endif
