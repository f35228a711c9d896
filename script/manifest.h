// The manifest: what an install put in its target folder, written there in
// the same all-or-nothing commit as the files (MANIFEST_NAME at the folder's
// root). An upgrade reads it to know what the older version installed and
// what the user changed since; the uninstaller removes what it lists and
// nothing else; `instkit manifest DIR` shows it.
//
// Lines of text, each ended by LF, fields separated by one space, the last
// field taking the rest of the line:
//
//   instkit-manifest 1
//   product Sample Product
//   id sample-product
//   version 1.2                  (optional)
//   publisher Sample Maker       (optional)
//   installer setup              (the installer's file name)
//   dir MODE TIME NAME           (every folder, parents first)
//   file SIZE SHA256 MODE TIME NAME
//   symlink TIME LENGTH TARGET NAME
//   desktop-entry SHA256 NAME    (the system's entries outside the folder:
//   bin-link NAME PROGRAM         a desktop entry with the digest of what was
//   icon SIZE/apps/NAME PROGRAM   written, a command or an icon of the theme
//   registry HIVE                 linked to a file of the folder, the
//   shortcut SHA256 SCOPE NAME    uninstall entry of Windows under HKCU or
//                                 HKLM, key named by the id, a Start-menu
//                                 shortcut NAME.lnk of the user's or of all
//                                 users' (SCOPE user or all) with the digest
//                                 of what was written)
//
// SIZE, MODE and TIME are the file's as installed (TIME as the file system
// keeps it, so never "-" for a file); SHA256 is 64 hex digits, or "-" where
// the install script records none. A hard link is a file of its own here.
//
// A manifest found on disk is judged as a hostile payload is: its names as
// the script's are (JudgeScriptNames), its identity by product_identity.h,
// its size bounded by MANIFEST_MAX; the caller opens it without following a
// link and only as a regular file of this user.
#ifndef SCRIPT_MANIFEST_H
#define SCRIPT_MANIFEST_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "install_script.h"

inline constexpr const char *MANIFEST_NAME = ".instkit-manifest";
// A manifest holds about 210 bytes an entry with short names (300,000 small
// files: 63 MB): room for the most entries a script takes
// (SCRIPT_ENTRIES_MAX), so that no install leaves a manifest its own
// uninstaller and the next upgrade would refuse.
inline constexpr uint64_t MANIFEST_MAX = 256ull << 20; // said as "256 MB" (upgrade.cpp)

enum class ManifestKind { Folder, File, Link };

struct ManifestEntry {
    ManifestKind kind = ManifestKind::File;
    std::string name;
    uint64_t size = 0;                  // a file's
    std::optional<Sha256Digest> sha256; // a file's; none: not known
    uint32_t mode = 0;                  // a file's or a folder's permission bits
    ScriptTime mtime{};
    std::string target; // a link's
};

// What an install put outside its folder: found again by name in the
// system's folders (or the registry), and removed only while it is as written.
enum class SystemKind { DesktopEntry, BinLink, Registry, Icon, Shortcut };

struct SystemEntry {
    SystemKind kind = SystemKind::DesktopEntry;
    std::string name;    // desktop entry, link (one file name); icon: SIZE/apps/NAME;
                         // registry: HKCU or HKLM; shortcut: NAME of NAME.lnk
    std::string sha256;  // desktop entry, shortcut: of the bytes written
    std::string program; // link, icon: the file of the folder it leads to;
                         // shortcut: its scope, "user" or "all"
};

struct Manifest {
    std::string product;
    std::string productId;
    std::string productVersion;         // may be empty
    std::string publisher;              // may be empty
    std::string installer;              // one file name
    std::vector<ManifestEntry> entries; // folders before what they hold
    std::vector<SystemEntry> systemEntries;
};

std::string WriteManifest(const Manifest &manifest);
// The same text in its three parts, appended to `out`, so that an install
// writes its entries' lines as it goes and holds none of them: the head
// (the magic line and the identity), one entry's line, and the lines of the
// system's entries, which come last.
void AppendManifestHead(std::string &out, const Manifest &manifest);
void AppendManifestEntry(std::string &out, const ManifestEntry &entry);
void AppendSystemEntries(std::string &out, const Manifest &manifest);

// Reads and judges a manifest; false with the line and the fault in `error`.
bool ParseManifest(std::string_view text, Manifest &manifest, std::string &error);

#endif
