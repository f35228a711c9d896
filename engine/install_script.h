// The install script: what the sample engine installs and where each file's
// stream lies. `instkit build` writes it as payload stream 1; the engine and
// `instkit list`/`verify`/`extract` read it.
//
// A line-based text, one record per line, fields separated by one space, the
// last field of a line taking the rest of it (names may hold spaces):
//
//   instkit-script 1
//   product Sample Product
//   default-dir sample-install
//   run bin/program              (optional)
//   run-args --first-run         (optional)
//   restart yes|no
//   volume 2 81920               (each further volume: its number and where
//                                 it starts, counted from the end of stream 2)
//   dir docs                     (every folder, parents first)
//   file SIZE PACKED CRC VOLUME OFFSET NAME
//   executable NAME              (after its file: installed with execute
//                                 permission)
//
// SIZE is the unpacked size, PACKED the stored length of the file's stream
// (framing included), CRC its CRC-32 as 8 hex digits, VOLUME the volume where
// the stream begins, OFFSET its start counted from the end of stream 2, so
// that the script's own packed size moves nothing it records. Names are
// relative, '/'-separated, and never leave the install folder.
#ifndef ENGINE_INSTALL_SCRIPT_H
#define ENGINE_INSTALL_SCRIPT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int INSTALL_SCRIPT_VERSION = 1;

struct ScriptFile {
    std::string name;
    uint64_t size = 0;   // unpacked bytes
    uint32_t packed = 0; // stored length of the stream, framing included
    uint32_t crc = 0;
    uint32_t volume = 1; // where the stream begins, 1 = the installer itself
    uint32_t offset = 0; // from the end of stream 2
    bool executable = false;
};

struct InstallScript {
    std::string product;
    std::string defaultDir;
    std::string runProgram; // empty: start nothing
    std::string runArgs;
    bool restart = false;
    // Start of volume 2, 3, ... counted from the end of stream 2, ascending.
    std::vector<uint32_t> volumeStarts;
    std::vector<std::string> dirs; // parents before children
    std::vector<ScriptFile> files; // in payload order
};

std::string WriteInstallScript(const InstallScript &script);

// Reads a script; on failure returns false with the line and the fault in
// `error`. Names are not judged here (see IsSafeRelativeName), only parsed.
bool ParseInstallScript(std::string_view text, InstallScript &script, std::string &error);

// A name that stays inside the folder it is installed into: not empty, not
// absolute, no empty, "." or ".." component, no backslash, no control
// character.
bool IsSafeRelativeName(std::string_view name);

// Text that fits on one line of the script (no line break, no NUL).
bool FitsOnScriptLine(std::string_view text);

#endif
