// The steps of `instkit build`, in the order BuildCommand takes them: read
// the options, walk the sources, pack the files, lay out the script and the
// volumes, write them under temporary names, verify, rename into place.
#ifndef TOOLS_BUILD_STEPS_H
#define TOOLS_BUILD_STEPS_H

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "install_script.h"
#include "payload_writer.h"

struct ParsedOptions;

// What the command line asks for (build_options.cpp).
struct BuildSettings {
    std::string out;      // the installer's path
    PayloadHeader header; // flags and gradient; the stream sizes come later
    bool zip = false;     // ZIP framing
    int level = 9;
    uint64_t volumeSize = 0; // 0: one volume
    bool force = false;
    bool quiet = false;
    InstallScript script; // product, folder, run and restart; no files yet
    std::vector<uint8_t> launcher, engine;
};
BuildSettings ReadBuildOptions(const ParsedOptions &options);

// A file to install (source_walk.cpp).
struct SourceFile {
    std::string path; // on disk
    std::string name; // in the installer
    bool executable;  // its owner may execute it
};

// The files and folders of the sources in name order; refuses what cannot be
// installed and names that two sources give.
void WalkSources(const std::vector<std::string> &sources, std::vector<SourceFile> &files,
                 std::vector<ScriptDir> &dirs);

// All of a file's bytes; an I/O failure names it.
std::vector<uint8_t> ReadWholeFile(const std::string &path);

// Refuses an existing OUT without -f (build_output.cpp).
void RefuseExistingOutput(const BuildSettings &settings);

// Every file's stream in name order, its script record filled but for the
// volume (pack_files.cpp). `size` is the total of the streams.
struct PackedFiles {
    std::vector<std::vector<uint8_t>> streams;
    uint64_t size = 0;
};
PackedFiles PackFiles(const std::vector<SourceFile> &sources, const BuildSettings &settings,
                      std::vector<ScriptFile> &records);

// The installer's first bytes and where its volumes end (build_layout.cpp):
// the script records the volumes' starts, and those depend on the script's
// own packed length, so the layout is settled together with the script.
struct Layout {
    std::vector<uint8_t> launcher; // its payload slot set
    std::array<uint8_t, PAYLOAD_HEADER_SIZE> header;
    std::vector<uint8_t> scriptStream, engineStream;
    uint64_t base = 0;          // launcher to the end of stream 2
    std::vector<uint64_t> cuts; // absolute ends of the volumes but the last
};
Layout SettleLayout(BuildSettings &settings, const PackedFiles &packed);

// Writes the pieces under temporary names beside the output, decodes them
// again with the product's extractor, and renames them into place; removes
// the temporary names on any failure (build_output.cpp).
void WriteInstaller(const BuildSettings &settings, const Layout &layout,
                    const std::vector<std::span<const uint8_t>> &pieces);

#endif
