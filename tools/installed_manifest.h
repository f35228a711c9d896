// What an install left in a folder, as the tools read it: the manifest it
// wrote there (read as untrusted, judged whole before anything is shown),
// shown as rows or JSON, and its entries against what the folder holds now.
// An uninstaller's payload is such a manifest too.
#ifndef TOOLS_INSTALLED_MANIFEST_H
#define TOOLS_INSTALLED_MANIFEST_H

#include <string>
#include <vector>

#include "manifest.h"

class JsonObject;

// DIR's manifest: never through a link, only a regular file of at most
// MANIFEST_MAX bytes, judged by ParseManifest. Throws ToolError.
Manifest ReadInstalledManifest(const std::string &dir);

// The identity, then one row per entry: kind, mode, size, name.
void PrintManifestText(const Manifest &manifest);
// {"schema": 1, `whereKey` ("folder" or "uninstaller"): `where`, "product",
// "id", "version", "publisher", "installer", "entries": [...]}.
std::string ManifestJson(const char *whereKey, const std::string &where, const Manifest &manifest);

// What a manifest holds, in a few lines (installed by, files, the system's
// entries) or as JSON fields added to `object`.
void PrintManifestSummary(const Manifest &manifest);
void ManifestSummaryJson(JsonObject &object, const Manifest &manifest);

// The system's entries an installer's script asks for, as a manifest
// records them (a desktop entry's digest is the install's to take), and
// either kind shown: a "system entry" line each, or a JSON array of
// {"kind", "name", "program"}.
std::vector<SystemEntry> SystemEntriesOf(const InstallScript &script);
void PrintSystemEntries(const std::vector<SystemEntry> &entries);
std::string SystemEntriesJson(const std::vector<SystemEntry> &entries);

// Each file's SHA-256 and name, as sha256sum -c reads them in the folder;
// throws for a name that would be shown escaped.
void PrintManifestSha256(const Manifest &manifest);

// An entry of the manifest that the folder no longer holds as installed.
struct EntryChange {
    std::string name;
    std::string errorClass; // CLASS_CHANGED, or CLASS_IO when it cannot be read
    std::string what;       // in words: "missing", "changed since it was installed", ...
};

// Every entry of `manifest` looked at in `dir`, opened from the folder down
// without following a link: a folder still a folder, a link leading where it
// did, a file of the same size and SHA-256 (without one recorded, the same
// modification time).
std::vector<EntryChange> CompareWithFolder(const std::string &dir, const Manifest &manifest);

#endif
