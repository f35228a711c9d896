// The install script: what the sample engine installs and where each file's
// stream lies. `instkit build` writes it as payload stream 1; the engine and
// `instkit list`/`verify`/`extract` read it.
//
// A line-based text, one record per line, fields separated by one space, the
// last field of a line taking the rest of it (names may hold spaces):
//
//   instkit-script 3
//   product Sample Product
//   id sample-product            (the product's identity: product_identity.h;
//   version 1.2                   version, publisher and description optional)
//   publisher Sample Maker
//   description A sample product
//   default-dir sample-install
//   run bin/program              (optional)
//   run-args --first-run         (optional)
//   restart yes|no
//   volume 2 81920               (each further volume: its number and where
//                                 it starts, counted from the end of stream 2)
//   streams-sha256 SHA256        (the file streams as stored, end to end)
//   dir MODE TIME NAME           (every folder, parents first)
//   file SIZE PACKED CRC VOLUME OFFSET MODE TIME SHA256 NAME
//   chained                      (after its file: its stream may refer to the
//                                 output of the streams before it, back to
//                                 the last file without this record, so a
//                                 reader decodes them in order from there)
//   hardlink NAME                (after its file: the same file under another
//                                 name, stored once)
//   symlink TIME LENGTH TARGET NAME
//                                (a symbolic link; TARGET is LENGTH bytes)
//   desktop-entry NAME           (version 3: a desktop entry, its lines in
//   desktop-line TEXT             the desktop-line records after it)
//   bin-link NAME PROGRAM        (version 3: a command linked to a file)
//   icon PLACE FILE              (version 3: an icon of the theme linked to a
//                                 file)
//   shortcut LENGTH PROGRAM NAME (version 3: a Start-menu shortcut NAME.lnk
//                                 to a file; PROGRAM is LENGTH bytes)
//
// SIZE is the unpacked size, PACKED the stored length of the file's stream
// (framing included), CRC its CRC-32 as 8 hex digits, VOLUME the volume where
// the stream begins, OFFSET its start counted from the end of stream 2, so
// that the script's own packed size moves nothing it records. MODE is the
// permission bits as 4 octal digits (setuid, setgid and sticky only when the
// builder was asked to keep them); TIME the modification time as
// SECONDS.NANOSECONDS since 1970 (SECONDS may be negative; 9 digits after the
// point), or "-" for none (then the install time); SHA256 the SHA-256 of the
// unpacked bytes as 64 lowercase hex digits, which pins the file's stream as
// no CRC-32 can: the first volume, holding the script, pins every other.
// streams-sha256 is the SHA-256 of every file's stream as stored (framing
// included) in script order, which is every byte from the end of stream 2 to
// the end of the last stream whatever the volumes: `instkit verify` checks
// it, so that no stored byte can change, not even one that decodes the same
// (a Deflate block's padding bits, a ZIP header's spare fields). Names are relative,
// '/'-separated, and never leave the install folder; a link's target is
// relative and resolves inside the install folder (SymlinkStaysInside).
//
// Version 2, still read, has no identity records and no SHA256 field.
// Version 1, still read: `dir NAME`, `file SIZE PACKED CRC VOLUME OFFSET
// NAME`, `executable NAME` after its file; no links, modes or times (files
// 0644, or 0755 when executable, folders 0755, no time).
#ifndef ENGINE_INSTALL_SCRIPT_H
#define ENGINE_INSTALL_SCRIPT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "sha256.h"

inline constexpr int INSTALL_SCRIPT_VERSION = 3; // what WriteInstallScript writes by default

// A modification time; `known` false: none recorded (version 1, or "-").
struct ScriptTime {
    bool known = false;
    int64_t seconds = 0;      // since 1970-01-01 00:00 UTC
    uint32_t nanoseconds = 0; // 0 to 999,999,999
};

struct ScriptFile {
    std::string name;
    uint64_t size = 0;   // unpacked bytes
    uint32_t packed = 0; // stored length of the stream, framing included
    uint32_t crc = 0;
    uint32_t volume = 1;     // where the stream begins, 1 = the installer itself
    uint32_t offset = 0;     // from the end of stream 2
    bool executable = false; // its owner may execute it (mode & 0100 in version 2)
    uint32_t mode = 0644;    // permission bits, 07777 at most
    ScriptTime mtime{};
    std::optional<Sha256Digest> sha256{}; // of the unpacked bytes; always in version 3
    std::vector<std::string> hardLinks{}; // further names of the same file
    // Its stream may refer to the streams before it, back to the last file
    // that is not chained (version 3; "chained").
    bool chained = false;
};

struct ScriptDir {
    std::string name;
    uint32_t mode = 0755;
    ScriptTime mtime{};
};

struct ScriptLink {
    std::string name;
    std::string target; // relative, inside the install folder
    ScriptTime mtime{};
};

// A desktop entry (version 3): a file NAME.desktop for the system's menus,
// its lines as given, "@TARGET@" standing for the install folder.
struct DesktopEntry {
    std::string name; // one file name, ending in ".desktop"
    std::vector<std::string> lines;
};

// A command of the system's (version 3): a link NAME in the folder of
// commands, to PROGRAM, a file of the script.
struct BinLink {
    std::string name; // one file name, no spaces
    std::string program;
};

struct InstallScript {
    int version = INSTALL_SCRIPT_VERSION; // as read, or to write
    std::string product;
    // The identity (version 3): the id is never empty in a script that was
    // read; version, publisher and description may be.
    std::string productId;
    std::string productVersion;
    std::string publisher;
    std::string description;
    std::string defaultDir;
    std::string runProgram; // empty: start nothing
    std::string runArgs;
    bool restart = false;
    // Start of volume 2, 3, ... counted from the end of stream 2, ascending.
    std::vector<uint32_t> volumeStarts;
    std::optional<Sha256Digest> streamsSha256; // version 3
    std::vector<ScriptDir> dirs;               // parents before children
    std::vector<ScriptFile> files;             // in payload order; empty when read by reference
    std::vector<ScriptLink> links;             // symbolic links, in name order
    std::vector<DesktopEntry> desktopEntries;  // version 3
    std::vector<BinLink> binLinks;             // version 3
    // Icons of the system's theme (version 3), each a link at `name`, a place
    // in the theme's folder ("48x48/apps/tool.png", IsIconPath), to
    // `program`, a file of the script.
    std::vector<BinLink> icons;
    // Start-menu shortcuts of Windows (version 3): `name`.lnk in the Programs
    // folder (IsShortcutName), leading to `program`, a file of the script.
    std::vector<BinLink> shortcuts;
    // Read by reference (ParseInstallScript's `byReference`): the text, which
    // outlives the script, and where each file's record begins in it, in
    // place of `files`; the records are parsed again at each visit
    // (ForEachFile). At 300,000 files the parsed records took 58 MB beside
    // the 44 MB of text that the engine's launcher holds anyway.
    std::string_view text;
    std::vector<uint32_t> fileLines;
    uint64_t filesSize = 0; // the files' unpacked bytes, so counted once
};

// The script's files, held or read by reference.
size_t FileCount(const InstallScript &script);
// Their unpacked bytes, all together.
uint64_t FilesSize(const InstallScript &script);
// Calls visit(context, file) for each file in payload order until it
// returns false; false then. A record read by reference is parsed into one
// object for every visit: `file` is good only during its own.
bool VisitFiles(const InstallScript &script, bool (*visit)(void *context, const ScriptFile &file),
                void *context);
template <typename Visit> bool ForEachFile(const InstallScript &script, Visit &&visit) {
    using Call = std::remove_reference_t<Visit>;
    return VisitFiles(
        script, [](void *c, const ScriptFile &f) { return bool((*static_cast<Call *>(c))(f)); },
        &visit);
}

// A name for the system's folders of menus and commands: one safe component
// (IsSafeRelativeName, no '/'), no space, and for a desktop entry
// ".desktop" at its end.
bool IsSystemEntryName(std::string_view name, bool desktopEntry);

// A shortcut's name: one part that Windows holds as it is written
// (WindowsPartProblem), spaces too, but no '/' and at most 200 bytes (the
// Programs folder's path and ".lnk" come before MAX_PATH).
bool IsShortcutName(std::string_view name);

// Whether `path` is a place in the theme's folder, "SIZE/apps/NAME", SIZE
// and NAME system entry names (IsSystemEntryName): it stays in that folder.
// Which sizes and files the theme takes is the builder's to judge.
bool IsIconPath(std::string_view path);

// The script in its `version`'s format; versions 1 and 2 drop what they cannot
// say (1: modes but the execute bit, times, links; both: the identity and the
// SHA-256s). Version 3 writes every file's SHA-256 (a file without one gets a
// digest of zeros, which its bytes never match).
std::string WriteInstallScript(const InstallScript &script);

// The most a script may hold, so that what reading it takes is bounded by
// what an install must hold: entries (folders, files, hard links, symbolic
// links), and bytes in one name or link target (Windows' longest path; a
// deeper tree than the system's own path limit still installs whole). A
// script past either is refused by the line that passes it.
inline constexpr size_t SCRIPT_ENTRIES_MAX = 1000000;
inline constexpr size_t SCRIPT_NAME_MAX = 32767;

// Reads a script of version 1, 2 or 3; on failure returns false with the line and
// the fault in `error`. Names are not judged here (see IsSafeRelativeName),
// only parsed. `byReference`: the files are kept as where their records lie
// in `text`, which must outlive the script (fileLines).
bool ParseInstallScript(std::string_view text, InstallScript &script, std::string &error,
                        bool byReference = false);

// A name that stays inside the folder it is installed into: not empty, not
// absolute, no empty, "." or ".." component, no backslash, no control
// character.
bool IsSafeRelativeName(std::string_view name);

// A symbolic link `name` -> `target` whose target, taken from the link's
// folder component by component ("." and ".." by their meaning, never by
// following another link), stays inside the install folder: relative, never
// above the top, no control character or backslash, not empty.
bool SymlinkStaysInside(std::string_view name, std::string_view target);

// Text that fits on one line of the script (no line break, no NUL).
bool FitsOnScriptLine(std::string_view text);

#endif
