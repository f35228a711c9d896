// The listing of an installer (see file_listing.h).
#include "file_listing.h"

#include <cinttypes>
#include <cstdio>

#include "text_escape.h"
#include "text_format.h"

std::vector<std::string> ListingLines(const InstallScript &script) {
    std::vector<std::string> lines;
    ForEachFile(script, [&](const ScriptFile &f) {
        std::string name = EscapeControls(f.name);
        lines.push_back(Formatted("%12" PRIu64 " %12" PRIu32 " %08" PRIx32 " %3" PRIu32 "  %s",
                                  f.size, f.packed, f.crc, f.volume, name.c_str()));
        // Stored once, shown where it is.
        for (const std::string &link : f.hardLinks)
            lines.push_back(Formatted("%38s  %s (the same file as %s)", "hard link",
                                      EscapeControls(link).c_str(), name.c_str()));
        return true;
    });
    for (const ScriptLink &link : script.links)
        lines.push_back(Formatted("%38s  %s -> %s", "symbolic link",
                                  EscapeControls(link.name).c_str(),
                                  EscapeControls(link.target).c_str()));
    return lines;
}
